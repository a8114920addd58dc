// Handing a paper in: the body the service takes, the fields of its
// answer, and the dialog for a submission refused for a lost session.

import { el, modal } from '../ui.js';
import { isObject } from '../questions.js';

export function present(v) {
  return v !== undefined && v !== null;
}

// The body of a submission: `answers` already in the service's form.
export function submissionBody({ examId, recordId, answers, marked, violations }) {
  return {
    exam_id: examId,
    record_id: recordId,
    answers,
    marked_questions: [...marked],
    cheat_violations: violations,
  };
}

// The part of the service's answer that carries the fields: its "data"
// object when it has one, else the answer itself.
export function resultData(env) {
  if (env && isObject(env.data)) return env.data;
  return isObject(env) ? env : {};
}

// Trying again cannot mend a lost session, and the simulated exam has no
// way out of its own: the dialog leads to the sign-in page. `writeDraft`
// stores the page's draft first, so that after signing in again the paper
// opens with every answer and the time left; `endSession` (the frame's)
// then signs out.
export function askToSignInAgain(writeDraft, endSession) {
  return modal({
    title: '交卷失败',
    body: el('p', null, '登录已失效，本次作答与剩余时间已保存在本机。重新登录后再次打开本试卷，即可继续作答并交卷。'),
    actions: [{
      label: '重新登录',
      kind: 'primary',
      onClick: () => {
        writeDraft();
        return endSession();
      },
    }],
  });
}

export function isOpen(dialog) {
  return !!dialog && dialog.isOpen();
}
