// What the screens use of this area's rules.
export * from './calendar/subscriptions';
export * from './clock-watch';
export * from './entries';
export * from './quick/parse';
export * from './repeats';
export * from './team';
export * from './timeoff';
export * from './timer';
export * from './toggles';
export * from './track';
export * from './weekgrid';
export * from './weeks';
