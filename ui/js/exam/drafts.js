// The stored drafts: one paper's draft commands run one after another, so
// that a save still on its way cannot land after a clear and bring the
// draft back. An id that is not an integer gets no command at all (the
// host would refuse it). Failures are ignored: a draft is a convenience,
// never a reason to stop.

import { api } from '../api.js';
import { ownedRecord } from './owners.js';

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

// The draft of one paper for one user (see owners.js): what another user
// of this computer stored in the same file is read past, written back as
// it was, and never removed.
export function ownDraft(examId, owner) {
  const own = ownedRecord({
    run: (task) => chainDraft(examId, task),
    load: () => api.loadDraft(examId),
    save: (value) => api.saveDraft(examId, value),
    clear: () => api.clearDraft(examId),
  }, owner);
  return {
    read: own.read,
    write: own.write,
    // The user's draft goes while it is still `record`, the one this page
    // wrote last; a draft written since by another page stays.
    removeIfUnchanged: (record) => own.remove(record),
  };
}
