// What the screens use of this area's rules.
export * from './access';
export * from './accounting';
export * from './autoExport';
export * from './choices';
export * from './csv';
export * from './csv-import';
export * from './csv-match';
export * from './csv-read';
export * from './format';
export * from './gusto';
export * from './money';
export * from './ranges';
export * from './time';
