// Exam taking (route "take"). This module also owns the question normaliser
// that the market's preview and the simulated exam share.

import { questionBase } from '../questions.js';

// The service's question object in the front end's form. Lists that are not
// arrays count as none; `v` is left as it is.
export function normalizeQ(v) {
  const q = v && typeof v === 'object' ? v : {};
  const hasSubIndex = q.sub_question_index !== undefined && q.sub_question_index !== null;
  return {
    ...questionBase(q),
    subIndex: hasSubIndex ? Number(q.sub_question_index) : null,
    sub_questions: Array.isArray(q.sub_questions) ? q.sub_questions.map(normalizeQ) : [],
  };
}
