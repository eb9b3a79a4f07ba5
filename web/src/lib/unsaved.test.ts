import { afterEach, describe, expect, it } from 'vitest';
import { asOwnNote, noteWriteFailure, noteWriteSaved, unsavedReason } from './unsaved';

const refused = "Tolvar can't save its data in /home/ana/tolvar.db (Permission denied (os error 13)). Then save again.";

afterEach(() => {
  unsavedReason.value = null;
});

describe("the sidebar's saved state", () => {
  it('is cleared by the first write that changes rows once the file takes writes again', () => {
    expect(() => noteWriteFailure(refused)).toThrow();
    expect(unsavedReason.value).toBe(refused);
    noteWriteSaved({ changes: 0, lastId: 0 });
    expect(unsavedReason.value).toBe(refused);
    expect(noteWriteSaved({ changes: 1, lastId: 4 })).toEqual({ changes: 1, lastId: 4 });
    expect(unsavedReason.value).toBeNull();
    expect(() => noteWriteFailure(refused)).toThrow();
    noteWriteSaved(null);
    expect(unsavedReason.value).toBeNull();
  });

  it("is left as it was by a refused write of Tolvar's own bookkeeping", async () => {
    await expect(asOwnNote(async () => noteWriteFailure(refused))).rejects.toBe(refused);
    expect(unsavedReason.value).toBeNull();
  });
});
