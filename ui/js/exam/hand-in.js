// Handing a paper in, the same way on both exam pages: the draft is on
// disk before the paper goes, so that a client closed while the service
// takes its time finds every answer up to this moment; a refusal once the
// time is up keeps the paper locked and tries again at a growing pace; and
// a page that was left meanwhile neither writes nor removes a draft when
// its answer comes late, so that answers given since in another page stay.
// Only a paper the service took removes the user's draft, and only while
// it is still the one written here.
//
// The page's controller hands in what talks to the host: `draft` (an
// `ownDraft` of drafts.js) and `post(body)`, which resolves with the
// service's answer or fails with its failure; `isLeft()` says whether the
// page has been left.

import { SENDING, draftOf, submissionOf, refused, handedIn, readResult, LOCKED } from './session.js';
import { retryPace } from './clock.js';

export function handInner({ rules, draft, post, isLeft }) {
  const pace = retryPace();
  // `sending`: the session in its "sending" phase (`handingIn`). Resolves
  // with the session as it then is and what happened: `accepted` (with the
  // `result`) or not (with the `error`, and `retryIn`, the pause before
  // the next try of a locked paper, else null); `left` when the page was
  // left before the answer came, and nothing more is to be shown.
  return async function handIn(sending) {
    if (sending.phase !== SENDING) throw new Error('handIn: the paper is not on its way');
    const written = draftOf(sending, rules);
    await draft.write(written);
    let env;
    try {
      env = await post(submissionOf(sending, rules));
    } catch (error) {
      if (isLeft()) return { session: sending, accepted: false, left: true };
      const back = refused(sending);
      return { session: back, accepted: false, left: false, error, retryIn: back.phase === LOCKED ? pace.next() : null };
    }
    draft.removeIfUnchanged(written);
    return { session: handedIn(sending), accepted: true, left: isLeft(), result: readResult(env) };
  };
}

// What both pages tell of a refusal (`reason`: its text): the exam goes
// on, or the locked paper goes again after `retryIn` ms.
export function refusalText(reason, retryIn) {
  return retryIn === null || retryIn === undefined
    ? `交卷失败：${reason}（已恢复考试状态）`
    : `交卷失败：${reason}（${Math.round(retryIn / 1000)} 秒后自动重试）`;
}
