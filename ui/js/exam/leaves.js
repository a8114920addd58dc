// Leave counting: the times the user leaves the window of a running paper.
// The third leave hands the paper in. Exam taking counts a leave when the
// user comes back (the window shows again), the simulated exam when the
// window is hidden; each page says what a leave does.

export const LEAVE_LIMIT = 3;

// Whether `count` leaves end the exam.
export function leavesEndExam(count) {
  return count >= LEAVE_LIMIT;
}

// Calls `onLeave()` whenever the document's visibility turns to `state`
// ('visible' or 'hidden'). Returns the function that stops listening.
export function watchLeaves(state, onLeave) {
  const listener = () => { if (document.visibilityState === state) onLeave(); };
  document.addEventListener('visibilitychange', listener);
  return () => document.removeEventListener('visibilitychange', listener);
}
