// The dialog for a submission refused for a lost session.

import { el, modal } from '../ui.js';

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
