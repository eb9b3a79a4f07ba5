// What the screens use of this area's rules.
export * from './backup-texts';
export * from './damage-backups';
export * from './exportAll';
export * from './harvest/client';
export * from './harvest/run';
export * from './harvest/summary-text';
export * from './place-scheduler';
export * from './restore';
export * from './rules';
export * from './welcome';
