// Where a practice run keeps its progress: the local stores of a paper (in
// order), and the synchronisation of a record run with the service.

import { api, session } from '../../api.js';
import { toastErr, failureText } from '../../ui.js';
import { ownedRecord, ownerOf, sameOwner } from '../../exam/owners.js';
import { keyedByPosition } from './judging.js';

const SUBMIT = 'backend/api/practice/submit.php';
const COMPLETE = 'backend/api/practice/complete.php';
const SYNC_DELAY_MS = 5000;

// ---- Local stores --------------------------------------------------------------

// The store calls of one exam run one after another, so that the clear
// before a restart lands before its first save and saves land in order.
// Every failure is swallowed: the stores never hold up a run.
const storeChains = new Map();

export function inStoreOrder(examId, task) {
  const before = storeChains.get(examId) || Promise.resolve();
  const next = before.then(task).catch(() => null);
  storeChains.set(examId, next);
  return next;
}

// The local progress of a paper is the signed-in user's (see
// exam/owners.js): another user of this computer starts afresh, and their
// progress never replaces or removes this user's.
export function ownProgress(examId, owner) {
  return ownedRecord({
    run: (task) => inStoreOrder(examId, task),
    load: () => api.loadPractice(examId),
    save: (value) => api.savePractice(examId, value),
    clear: () => api.clearPractice(examId),
  }, owner);
}

// ---- Synchronisation of a record run ---------------------------------------------

// Every record run of this client that may still have answers to send,
// its page shown or left. A run stays until the service has taken what it
// holds (or has said that the record is finished), whatever page or user
// comes meanwhile: its own timer keeps trying, and it sends only while its
// own user is signed in.
export const recordRuns = new Set();

// A new start of `examId`: the earlier runs of that paper by the same user
// hold their timers and try once to send what they have, so that the
// service's answer to the start includes it. Those the service did not
// take are returned; the new run takes over the answers of one that
// continues its record (`adoptHeldRun`), and `releaseHeldRuns` lets the
// others go on trying by themselves. Runs of another user are left alone.
export async function holdEarlierRuns(examId) {
  const owner = ownerOf(session.user);
  const held = [...recordRuns].filter((run) => run.examId === examId && sameOwner(run.owner, owner));
  for (const run of held) {
    run.hold();
    await run.flush();
  }
  return held.filter((run) => recordRuns.has(run));
}

export function releaseHeldRuns(held) {
  for (const run of held) run.resume();
}

// The answer state a held run of the record `progressId` still has to
// send, taken over by the new run of the same record: the service's own
// copy lacks it. Null when no held run belongs to that record.
export function adoptHeldRun(held, progressId) {
  if (progressId === null || progressId === undefined || progressId === '') return null;
  let adopted = null;
  for (const run of held) {
    if (!recordRuns.has(run) || String(run.progressId) !== String(progressId)) continue;
    const fields = run.handOver();
    let answers = null;
    try { answers = keyedByPosition(JSON.parse(fields.answers)); } catch { answers = null; }
    adopted = { answers: { ...(adopted ? adopted.answers : {}), ...(answers || {}) }, index: fields.question_index };
  }
  return adopted;
}

export class RecordSync {
  constructor(page) {
    this.page = page;
    this.examId = page.examId;
    // Whose answers these are, by the rule the stores of this computer
    // tell their users apart by.
    this.owner = ownerOf(session.user);
    this.timer = null;
    this.unsynced = false;
    this.ended = false;
    this.stopped = false;
    this.held = false;
    this.released = false;
    this.inFlight = null;
  }

  get progressId() {
    const start = this.page.start || {};
    return start.progress_id;
  }

  get active() {
    const id = this.progressId;
    return !this.stopped && !this.ended && id !== null && id !== undefined && id !== '';
  }

  queue() {
    if (!this.active) return;
    this.unsynced = true;
    this.arm();
  }

  arm() {
    if (this.timer !== null || this.stopped || this.held) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.flush();
    }, SYNC_DELAY_MS);
  }

  disarm() {
    if (this.timer === null) return;
    clearTimeout(this.timer);
    this.timer = null;
  }

  // Sends the whole answer state when something is unsent. One submission
  // is on its way at a time: a flush waits for the one in flight, and
  // answers given meanwhile go with the next.
  async flush() {
    this.disarm();
    while (this.inFlight) await this.inFlight;
    if (!this.active || !this.unsynced) return;
    // Another account signed in meanwhile: the answers wait for their own
    // user instead of going to the service under someone else's session.
    if (!sameOwner(ownerOf(session.user), this.owner)) {
      this.arm();
      return;
    }
    this.unsynced = false;
    this.inFlight = api.post(SUBMIT, this.page.submitFields()).then(() => {}, (error) => {
      if (failureText(error).includes('已结束')) {
        this.ended = true;
        return;
      }
      this.unsynced = true;
      this.arm();
    }).finally(() => { this.inFlight = null; });
    await this.inFlight;
    this.forgetWhenDone();
  }

  // The page has been left. A submission still to come, and a completion
  // already under way, need only their fields as they stand (no answer is
  // taken any more), so those stay and the page with its view goes; once
  // nothing is left to send, the run leaves the registry too.
  release() {
    const fields = this.page.submitFields();
    const completion = this.page.completeFields();
    this.page = {
      examId: this.page.examId,
      start: { progress_id: this.progressId },
      submitFields: () => fields,
      completeFields: () => completion,
    };
    this.released = true;
    this.forgetWhenDone();
  }

  forgetWhenDone() {
    if (!this.released || this.inFlight || this.timer !== null || (this.active && this.unsynced)) return;
    recordRuns.delete(this);
  }

  // A new run of the same paper is starting: no timer of this one runs
  // until it is resumed or handed over.
  hold() {
    this.held = true;
    this.disarm();
  }

  resume() {
    if (!this.held) return;
    this.held = false;
    if (this.active && this.unsynced) this.arm();
    this.forgetWhenDone();
  }

  // The new run of the same record takes over what this one still has to
  // send; this one sends nothing more.
  handOver() {
    const fields = this.page.submitFields();
    this.stopped = true;
    this.held = false;
    this.disarm();
    recordRuns.delete(this);
    return fields;
  }

  // Closes the record on the service once everything unsent has gone.
  // True when the service took it; after that nothing more is sent.
  async complete() {
    this.disarm();
    await this.flush();
    try {
      await api.post(COMPLETE, this.page.completeFields());
    } catch (error) {
      toastErr(failureText(error) || '完成同步失败，请检查网络后重试');
      return false;
    }
    this.stopped = true;
    this.disarm();
    recordRuns.delete(this);
    return true;
  }
}
