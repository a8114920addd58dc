// Practice (route "practice"): a paper question by question with instant
// judging, the answer sheet and a closing summary; the run's progress kept
// on the service (record runs) or in the data folder (local runs); and the
// review tools that belong to the page: the redo of a record's wrong
// answers, comments under an answered question and a floating scratch pad.
// The page lives in ./practice/; this module is its entry and keeps the
// names other modules import from here.

export { renderPractice, askPracticeChoice, redoPaper, startRedo } from './practice/entry.js';
export {
  LETTER, normalizeQ, choiceOptions, normalizeAnswer, rightIndices, judge, answerDisplay, fmtRedoAnswer, utcStamp,
} from './practice/judging.js';
export { showRedoReview, applyRedo } from './practice/review.js';
export { mountComments } from './practice/comments.js';
export { padKey, mountPad } from './practice/pad.js';
