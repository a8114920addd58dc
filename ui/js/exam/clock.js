// The countdown of a timed paper: where it starts, how it is shown, when
// it warns, and how a paper whose time is up is handed in again after a
// refusal. The arithmetic is plain; `Ticker` only wraps the interval.
//
// This module loads without a document.

export const TICK_MS = 1000;
// The last five minutes show as low (take warns once there), the last
// one as close (take warns once more).
export const LOW_S = 300;
export const LAST_S = 60;

// A number the service sent as a number or as a text of one; anything else
// counts as absent (null).
export function numberField(v) {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && /^\s*-?\d+(\.\d+)?\s*$/.test(v)) return Number(v);
  return null;
}

// Exam taking's start: the seconds the service left, else the exam's
// minutes, else none. A 0 of either counts as absent.
export function startSeconds(paper, exam) {
  const left = Number(paper.remaining_seconds);
  if (Number.isFinite(left) && left !== 0) return left;
  const minutes = Number(exam.duration);
  if (Number.isFinite(minutes) && minutes !== 0) return minutes * 60;
  return 0;
}

// The booklet's times: the exam's whole time in seconds and the start,
// both from fields that are numbers or texts of numbers only.
export function bookletTimes(paper, exam) {
  const duration = numberField(exam.duration) ?? 0;
  const fullTime = duration * 60;
  const given = numberField(paper.remaining_seconds);
  return { duration, fullTime, remaining: given ? given : fullTime };
}

// The tone of the clock at `left` seconds.
export function timeTone(left) {
  if (left <= LAST_S) return 'danger';
  if (left <= LOW_S) return 'warn';
  return 'normal';
}

// The time a paper took, as the result shows it.
export function usedText(fullTime, remaining) {
  const used = Math.max(0, fullTime - remaining);
  return `${Math.floor(used / 60)} 分 ${Math.floor(used % 60)} 秒`;
}

// Once the time is up a refused paper is handed in again after a pause
// that doubles from 2 s up to 30 s, instead of at once and for ever.
export const RETRY_FIRST_MS = 2000;
export const RETRY_MAX_MS = 30000;

export function retryPace() {
  let delay = RETRY_FIRST_MS;
  return {
    // The pause before the next try; each call doubles the one after.
    next() {
      const now = delay;
      delay = Math.min(delay * 2, RETRY_MAX_MS);
      return now;
    },
  };
}

// One tick now and one every second until stopped.
export class Ticker {
  constructor(onTick) {
    this.onTick = onTick;
    this.id = null;
  }

  start() {
    this.stop();
    this.id = setInterval(this.onTick, TICK_MS);
    this.onTick();
  }

  stop() {
    clearInterval(this.id);
    this.id = null;
  }

  get running() {
    return this.id !== null;
  }
}
