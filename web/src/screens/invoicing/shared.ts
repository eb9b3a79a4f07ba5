// What the other areas' screens take from invoicing: the paper preview of the
// invoice look and the small celebration. The shell never imports this module at start.

export { PaperPreview, type PaperBusiness, type PaperDoc } from './PaperPreview';
export { showConfetti } from './confetti';
