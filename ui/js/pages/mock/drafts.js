// The simulated exam's draft: restored before the exam starts, saved
// 500 ms after the last change and every 30 s, through the codec exam
// taking reads too. Methods of the page (see page.js).

import { toastOk, fmtHms } from '../../ui.js';
import { draftRecord, DRAFT_EVERY_MS } from '../../exam/draft.js';
import { examDrafts } from '../../exam/drafts.js';
import { draftFromStore } from './layout.js';

const DRAFT_DELAY_MS = 500;

export class Drafts {
  // ---- Drafts ----

  async restoreDraft() {
    const stored = await examDrafts.load(this.examId);
    if (this.gone) return;
    const draft = draftFromStore(this.questions, stored);
    this.answers = draft.answers;
    this.kept = draft.kept;
    draft.marked.forEach((id) => this.marked.add(id));
    if (draft.remaining !== null) {
      this.remaining = draft.remaining;
      this.clock.textContent = fmtHms(this.remaining);
    }
    this.restored = true;
    if (draft.taken > 0) toastOk('已恢复上次作答进度');
    if (this.beginWanted) this.begin();
  }

  draft() {
    const index = this.questions.findIndex((q) => q.id === this.currentId);
    return draftRecord({
      questions: this.questions,
      answers: JSON.parse(JSON.stringify(this.answers)),
      kept: this.kept,
      marked: this.marked,
      index: index < 0 ? 0 : index,
      remaining: this.remaining,
    });
  }

  requestSave() {
    if (!this.restored || this.submitted || this.gone) return;
    this.dropPendingSave();
    this.saveTimer = this.later(() => {
      this.saveTimer = null;
      this.writeDraft();
    }, DRAFT_DELAY_MS);
  }

  dropPendingSave() {
    this.cancel(this.saveTimer);
    this.saveTimer = null;
  }

  writeDraft() {
    if (this.submitted) return;
    const draft = this.draft();
    examDrafts.save(this.examId, draft);
  }

  startDraftInterval() {
    this.stopDraftInterval();
    this.draftInterval = setInterval(() => this.requestSave(), DRAFT_EVERY_MS);
  }

  stopDraftInterval() {
    clearInterval(this.draftInterval);
    this.draftInterval = null;
  }
}
