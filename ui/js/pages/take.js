// Exam taking (route "take", full window): one timed exam on one paper, one
// question at a time, with an answer sheet, marks for review, a local draft
// that survives a restart, counting of the times the user leaves the window,
// and submission with an inline result. Without the service the page falls
// back to the paper cached on the machine, for browsing only.
//
// The session (answers, time, submission, result) is the exam core's
// (../exam/); the page lives in ./take/: its controller (controller.js)
// and its views (screen.js, question.js, sheet.js, result.js).

import { setCleanup } from '../router.js';
import { TakeExam } from './take/controller.js';

// The question normaliser and the draft store stay importable from exam
// taking, where plugins and tests have found them.
export { normalizeQ } from '../exam/paper.js';
export { examDrafts } from '../exam/drafts.js';

export async function renderTake(container, param) {
  const page = new TakeExam(container, param);
  setCleanup(() => page.dispose(), container);
  await page.open();
}
