// Moments of backups in US English, written out by hand so the text is the
// same with every ICU ("3:05 PM", "Mar 7, 3:05 PM", "Mar 7, 2025, 9:15 AM").

const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function clockText(d: Date): string {
  const h = d.getHours();
  return `${h % 12 === 0 ? 12 : h % 12}:${String(d.getMinutes()).padStart(2, '0')} ${h < 12 ? 'AM' : 'PM'}`;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** The time alone on the day of `now`, else with the short month and day. */
export function placeTimeText(at: number, now: number): string {
  const d = new Date(at);
  return sameDay(d, new Date(now)) ? clockText(d) : `${months[d.getMonth()]} ${d.getDate()}, ${clockText(d)}`;
}

/** Short month, day, year and time. */
export function momentText(d: Date): string {
  return `${months[d.getMonth()]} ${d.getDate()}, ${d.getFullYear()}, ${clockText(d)}`;
}
