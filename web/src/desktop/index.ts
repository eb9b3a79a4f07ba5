// What the screens use of this area's rules.
export { startDesktop } from './glue';
