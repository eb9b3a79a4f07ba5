// What the screens use of this area's rules.
export * from './budgets';
export * from './client-form';
export * from './clients';
export * from './expense-text';
export * from './expenses';
export * from './forms';
export * from './project-form';
export * from './project-texts';
export * from './projects';
export * from './tasks';
export * from './terms';
