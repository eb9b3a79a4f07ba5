import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openTestDb, type TestDb } from '../seed/testing';
import type { Platform } from '../platform/types';

// Each test gets the module fresh: toast ids, the confirmation queue and the guard are module state.
type Context = typeof import('./context');
let ctx: Context;
let test: TestDb;
let afterChange: ReturnType<typeof vi.fn>;

beforeEach(async () => {
  vi.resetModules();
  ctx = await import('./context');
  test = await openTestDb({ seed: true });
  afterChange = vi.fn();
  ctx.platformSignal.value = { kind: 'browser', db: test.db, clock: test.clock, afterChange } as unknown as Platform;
});

afterEach(() => {
  vi.useRealTimers();
  test.close();
});

const taskCount = async () => (await test.db.all<{ n: number }>('select count(*) as n from tasks'))[0]!.n;

describe('runAction', () => {
  it('bumps the data version once and shows the success text', async () => {
    const result = await ctx.runAction(
      (platform) => platform.db.run('insert into tasks(name, billable_default) values (?, 1)', ['Research']),
      'Task saved',
    );
    expect(result?.changes).toBe(1);
    expect(await taskCount()).toBe(6);
    expect(ctx.dataVersion.value).toBe(1);
    expect(afterChange).toHaveBeenCalledTimes(1);
    expect(ctx.toastList.value.map((toast) => [toast.title, toast.kind])).toEqual([['Task saved', 'info']]);
  });

  it.each([
    ['a host sentence', 'Could not save /home/ana/x.pdf: No space left on device (os error 28)', 'Could not save x.pdf: the disk is full.'],
    ['an error', new Error('The project is archived.'), 'The project is archived.'],
    ['an empty string', '', 'Something went wrong.'],
    ['an error without text', new Error(''), 'Something went wrong.'],
    ['nothing', undefined, 'Something went wrong.'],
    ['a plain object', { code: 5 }, 'Something went wrong.'],
  ])('turns %s into an error toast and leaves the data version alone', async (_, failure, title) => {
    const result = await ctx.runAction(async (platform) => {
      await platform.db.tx(async (tx) => {
        await tx.run('delete from tasks');
        throw failure;
      });
    }, 'Deleted');
    expect(result).toBeUndefined();
    expect(await taskCount()).toBe(5);
    expect(ctx.dataVersion.value).toBe(0);
    expect(afterChange).not.toHaveBeenCalled();
    expect(ctx.toastList.value.map((toast) => [toast.title, toast.kind])).toEqual([[title, 'error']]);
  });

  it('fails with "Tolvar is still starting." before the platform is set, running nothing', async () => {
    ctx.platformSignal.value = null;
    const operation = vi.fn();
    await expect(ctx.runAction(operation)).rejects.toThrow('Tolvar is still starting.');
    expect(operation).not.toHaveBeenCalled();
    expect(() => ctx.usePlatform()).toThrow('Tolvar is still starting.');
  });
});

describe('toasts', () => {
  it('keeps the four newest of five, numbered from 1', () => {
    for (const title of ['a', 'b', 'c', 'd', 'e']) ctx.showToast(title);
    expect(ctx.toastList.value.map((toast) => [toast.id, toast.title])).toEqual([
      [2, 'b'],
      [3, 'c'],
      [4, 'd'],
      [5, 'e'],
    ]);
    ctx.dismissToast(3);
    ctx.dismissToast(3);
    expect(ctx.toastList.value.map((toast) => toast.id)).toEqual([2, 4, 5]);
  });

  it('removes info toasts after 4 s, errors after 7 s and a given time after that time', () => {
    vi.useFakeTimers();
    ctx.showToast('Saved');
    ctx.showToast('Failed', { kind: 'error' });
    ctx.showToast('Email draft opened', { ms: 30000, body: 'Press Ctrl+V to attach it.' });
    const titles = () => ctx.toastList.value.map((toast) => toast.title);
    vi.advanceTimersByTime(3999);
    expect(titles()).toEqual(['Saved', 'Failed', 'Email draft opened']);
    vi.advanceTimersByTime(1);
    expect(titles()).toEqual(['Failed', 'Email draft opened']);
    vi.advanceTimersByTime(3000);
    expect(titles()).toEqual(['Email draft opened']);
    vi.advanceTimersByTime(23000);
    expect(titles()).toEqual([]);
  });
});

describe('ask', () => {
  const settledState = async (promise: Promise<unknown>) =>
    Promise.race([promise.then((value) => ({ value })), new Promise((ok) => setTimeout(() => ok('pending'), 0))]);

  it('shows questions one at a time in the order asked', async () => {
    const first = ctx.ask({ title: 'Delete client?', body: 'Acme goes.', confirm: 'Delete', danger: true });
    const second = ctx.ask({
      title: 'Send invoice?',
      body: 'By which way?',
      confirm: 'Send',
      extra: { label: 'Use my mail app', value: 'mailapp' as const },
    });
    expect(ctx.currentConfirm.value?.title).toBe('Delete client?');
    ctx.currentConfirm.value!.resolve(false);
    expect(await first).toBe(false);
    expect(ctx.currentConfirm.value?.title).toBe('Send invoice?');
    expect(await settledState(second)).toBe('pending');
    ctx.currentConfirm.value!.resolve('mailapp');
    expect(await second).toBe('mailapp');
    expect(ctx.currentConfirm.value).toBeNull();
  });

  it('ignores a second answer to the same question instead of answering the next one', async () => {
    const first = ctx.ask({ title: 'One', body: '', confirm: 'OK' });
    const second = ctx.ask({ title: 'Two', body: '', confirm: 'OK' });
    const shown = ctx.currentConfirm.value!;
    shown.resolve(true);
    shown.resolve(false);
    expect(await first).toBe(true);
    expect(ctx.currentConfirm.value?.title).toBe('Two');
    expect(await settledState(second)).toBe('pending');
    ctx.currentConfirm.value!.resolve(true);
    expect(await second).toBe(true);
  });
});

describe('navigate', () => {
  it('moves at once without a guard', async () => {
    const moving = ctx.navigate('invoice', { id: 4 });
    expect(ctx.currentRoute.value).toEqual({ name: 'invoice', params: { id: 4 } });
    await moving;
  });

  it('stays when the guard says stay and keeps the guard; leaves and clears it when the guard agrees', async () => {
    const answers = [false, true];
    const guard = vi.fn(async () => answers.shift()!);
    ctx.setLeaveGuard(guard);
    await ctx.navigate('clients');
    expect(ctx.currentRoute.value).toEqual({ name: 'timesheet', params: {} });
    await ctx.navigate('clients');
    expect(ctx.currentRoute.value).toEqual({ name: 'clients', params: {} });
    await ctx.navigate('reports', { tab: 'time' });
    expect(ctx.currentRoute.value).toEqual({ name: 'reports', params: { tab: 'time' } });
    expect(guard).toHaveBeenCalledTimes(2);
  });

  it('keeps the page and the guard when the guard fails', async () => {
    const guard = vi.fn(async () => {
      throw new Error('dialog gone');
    });
    ctx.setLeaveGuard(guard);
    await ctx.navigate('clients');
    await ctx.navigate('clients');
    expect(ctx.currentRoute.value.name).toBe('timesheet');
    expect(guard).toHaveBeenCalledTimes(2);
  });

  it('asks through the confirmation queue when the guard does', async () => {
    ctx.setLeaveGuard(async () =>
      (await ctx.ask({ title: 'Leave without saving?', body: 'Your changes to this invoice will be lost.', confirm: 'Leave', cancel: 'Stay', danger: true })) === true,
    );
    const moving = ctx.navigate('estimates');
    expect(ctx.currentConfirm.value?.cancel).toBe('Stay');
    ctx.currentConfirm.value!.resolve(true);
    await moving;
    expect(ctx.currentRoute.value.name).toBe('estimates');
  });

  it.each([
    ['invoice', 'invoices'],
    ['invoice-new', 'invoices'],
    ['estimate', 'estimates'],
    ['estimate-new', 'estimates'],
    ['project', 'projects'],
    ['timesheet', 'timesheet'],
  ])('files %s under %s in the sidebar', (name, section) => {
    expect(ctx.navSection(name)).toBe(section);
  });
});
