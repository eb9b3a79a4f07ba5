// The tab strip of the client and project lists; the open tab is page state, not part of the route.

export interface PageTabsProps<T extends string> {
  tabs: readonly (readonly [T, string])[];
  value: T;
  onChange: (tab: T) => void;
}

export function PageTabs<T extends string>({ tabs, value, onChange }: PageTabsProps<T>) {
  return (
    <div class="tabs" role="tablist">
      {tabs.map(([key, label]) => (
        <button
          key={key}
          type="button"
          role="tab"
          class={value === key ? 'tab on' : 'tab'}
          aria-selected={value === key}
          onClick={() => onChange(key)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
