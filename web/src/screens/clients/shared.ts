// What the other areas' screens take from clients: the tax fields of a
// document. The shell never imports this module at start.

export { TaxInputs, type TaxTexts } from './TaxInputs';
