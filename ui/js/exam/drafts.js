// The stored drafts: one paper's draft commands run one after another, so
// that a save still on its way cannot land after a clear and bring the
// draft back. An id that is not an integer gets no command at all (the
// host would refuse it). Failures are ignored: a draft is a convenience,
// never a reason to stop.

import { api } from '../api.js';

const draftChains = new Map();

function chainDraft(examId, command) {
  if (!Number.isSafeInteger(examId)) return Promise.resolve(null);
  const previous = draftChains.get(examId) || Promise.resolve();
  const next = previous.then(command).catch(() => null);
  draftChains.set(examId, next);
  next.then(() => { if (draftChains.get(examId) === next) draftChains.delete(examId); });
  return next;
}

export const examDrafts = {
  load: (examId) => chainDraft(examId, () => api.loadDraft(examId)),
  save: (examId, draft) => chainDraft(examId, () => api.saveDraft(examId, draft)),
  clear: (examId) => chainDraft(examId, () => api.clearDraft(examId)),
};
