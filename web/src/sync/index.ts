// What the screens use of this area's rules.
export * from './context';
export * from './cycle';
export * from './problems';
export * from './repairs';
export * from './scheduler';
export * from './setup';
export * from './signin';
export * from './team';
export * from './teamkeys';
