// The session of a paper that both exam pages answer: the record and its
// phases, each page's rules for questions with sub-questions of any kind,
// the reading of the result, and handing the paper in (the draft before
// the post, the lock once the time is up, a page left before the answer).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalizeQ, normQ } from '../../ui/js/exam/paper.js';
import { takingRules, bookletRules, fitForBooklet } from '../../ui/js/exam/draft.js';
import {
  RUNNING, SENDING, LOCKED, DONE, READY, openSession, restoredFrom, begun, answered, markToggled, ticked, leftOnce,
  handingIn, refused, draftOf, submissionOf, answeredCount, readResult, isPassed,
} from '../../ui/js/exam/session.js';
import { handInner, refusalText } from '../../ui/js/exam/hand-in.js';

const part = (id, type, index) => ({ id, question_type: type, sub_question_index: index });
const raw = [
  { id: 1, question_type: 'single_choice', options: ['a', 'b'] },
  // A reading question (kind text) and a cloze (fill in the blank) with parts.
  { id: 2, question_type: 'text', type_name: '阅读理解', sub_questions: [part(21, 'single_choice', 0), part(22, 'text', 1)] },
  { id: 3, question_type: 'fill_blank', type_name: '完形填空', sub_questions: [part(31, 'fill_blank', 0), part(32, 'fill_blank', 1)] },
];
raw[1].sub_questions[0].options = ['x', 'y'];
const taking = raw.map(normalizeQ);
const booklet = raw.map(normQ);

test('the phases: what each allows', () => {
  const q = taking[0];
  const s = openSession({ questions: taking, examId: 5, recordId: 9, remaining: 2 });
  const ready = openSession({ questions: taking, examId: 5, remaining: 2, phase: READY });
  // [name, session, phase allows a change]
  const rows = [
    ['running', s, true], ['ready', ready, false], ['sending', { ...s, phase: SENDING }, false],
    ['locked', { ...s, phase: LOCKED }, false], ['done', { ...s, phase: DONE }, false],
  ];
  for (const [name, session, allows] of rows) {
    for (const change of [(x) => answered(x, q, null, 1), (x) => markToggled(x, 1), ticked, leftOnce]) {
      assert.equal(change(session) !== session, allows, `${name}: ${change.name || 'a change'}`);
    }
    assert.equal(handingIn(session) !== null, name === 'running' || name === 'locked', `${name}: handing in`);
  }
  assert.equal(begun(ready).phase, RUNNING);
  assert.equal(begun(s), s);
  // A refusal with time left resumes; with none left the paper stays locked.
  assert.equal(refused({ ...s, phase: SENDING }).phase, RUNNING);
  assert.equal(refused({ ...s, phase: SENDING, remaining: 0 }).phase, LOCKED);
  assert.equal(refused({ ...s, phase: SENDING, remaining: -1 }).phase, LOCKED);
  // The record changed is a new one; the old is left as it was.
  const after = answered(s, q, null, 1);
  assert.deepEqual([s.answers, after.answers], [{}, { 1: 1 }]);
  // The paper's record id as both pages hand it in: a paper without one
  // goes with 0.
  const recordIds = [[9, 9], ['9', '9'], [0, 0], [undefined, 0], [null, 0]];
  for (const [given, sent] of recordIds) {
    const opened = openSession({ questions: taking, examId: 5, recordId: given, remaining: 2 });
    assert.equal(submissionOf(opened, takingRules).record_id, sent, `record id ${given}`);
  }
});

test('questions with sub-questions of any kind are answered per sub-question on both pages', () => {
  // The booklet takes a draft's parts of a reading and a cloze question,
  // and a flat value for them is none of its.
  assert.deepEqual(fitForBooklet(booklet[1], { 0: 1, 1: '读后感', 9: 'x' }), { 0: 1, 1: '读后感' });
  assert.deepEqual(fitForBooklet(booklet[2], { 1: '空二' }), { 1: '空二' });
  assert.equal(fitForBooklet(booklet[1], 'flat'), undefined);
  // What each page counts, writes and hands in for the same answers.
  const answers = { 1: 0, 2: { 1: '读后感' }, 3: { 0: '空一', 1: '空二' } };
  const rows = [
    ['exam taking', taking, takingRules, 3,
      { 1: 0, 2: { 0: null, 1: '读后感' }, 3: { 0: '空一', 1: '空二' } },
      { 1: 0, 2: { 1: '读后感' }, 3: { 0: '空一', 1: '空二' } }],
    ['the booklet', booklet, bookletRules, 2,
      { 1: 0, 2: { 1: '读后感' }, 3: { 0: '空一', 1: '空二' } },
      { 1: 0, 2: { 1: '读后感' }, 3: { 0: '空一', 1: '空二' } }],
  ];
  for (const [name, questions, rules, count, drafted, handed] of rows) {
    const s = { ...openSession({ questions, examId: 5, recordId: 9, remaining: 60 }), answers };
    assert.equal(answeredCount(s, rules), count, `${name}: answered`);
    assert.deepEqual(draftOf(s, rules).answers, drafted, `${name}: draft`);
    assert.deepEqual(submissionOf(s, rules), {
      exam_id: 5, record_id: 9, answers: handed, marked_questions: [], cheat_violations: 0,
    }, `${name}: submission`);
  }
  // A part answered on the paper keeps the others; the last one taken back
  // takes the question's member with it.
  let s = openSession({ questions: booklet, examId: 5, remaining: 60 });
  s = answered(s, booklet[2], '0', '空一');
  s = answered(s, booklet[2], '1', '空二');
  s = answered(s, booklet[2], '0', undefined);
  assert.deepEqual(s.answers, { 3: { 1: '空二' } });
  s = answered(s, booklet[2], '1', undefined);
  assert.deepEqual(s.answers, {});
});

test('a restored draft: what it gives on each page', () => {
  const stored = { answers: { 1: 1, 2: { 0: 1, 1: '' }, 7: 'elsewhere' }, marked: [2], index: 2, remaining: 30 };
  const opened = (questions) => openSession({ questions, examId: 5, remaining: 600 });
  const take = restoredFrom(opened(taking), stored, takingRules);
  assert.deepEqual([take.taken, take.answered, take.session.index, take.session.remaining], [2, 2, 2, 30]);
  assert.deepEqual(take.session.kept, { 7: 'elsewhere' });
  const paper = restoredFrom(opened(booklet), stored, bookletRules);
  // The booklet keeps no position, and a reading question with one of two
  // parts is not answered there.
  assert.deepEqual([paper.taken, paper.answered, paper.session.index, paper.session.marked], [2, 1, 0, [2]]);
  assert.equal(restoredFrom(opened(taking), null, takingRules).taken, 0);
});

test('one reading of the pass flag for both pages', () => {
  // [flag, passed]
  const rows = [
    [true, true], [1, true], ['1', true], ['true', true], [' TRUE ', true], [2, true],
    [false, false], [0, false], ['0', false], ['false', false], ['yes', false], [NaN, false], [{}, false],
  ];
  for (const [flag, passed] of rows) {
    assert.equal(isPassed(flag), passed, JSON.stringify(flag));
    assert.equal(readResult({ data: { is_passed: flag } }).passed, passed, `inside data: ${JSON.stringify(flag)}`);
  }
  assert.deepEqual(readResult({ success: true, total_score: 6, passed: '1', correct_count: 3, total: 3 }), {
    passed: true, score: 6, totalScore: 6, correct: 3, total: 3, message: undefined, status: undefined,
  });
  assert.equal(readResult({ data: { score: 1 } }).passed, null, 'no flag: no verdict');
  assert.equal(readResult(null).passed, null);
});

// A draft store and a service whose answers the test holds, writing down
// what reaches them in order.
function fakes() {
  const log = [];
  const answers = [];
  return {
    log,
    draft: {
      write: async (record) => { log.push(['write', record.remaining]); },
      removeIfUnchanged: async (record) => { log.push(['remove', record.remaining]); },
    },
    post: (body) => new Promise((resolve, reject) => {
      log.push(['post', Object.keys(body.answers).length]);
      answers.push({ resolve, reject });
    }),
    answer: (i, ok, value) => (ok ? answers[i].resolve(value) : answers[i].reject(value)),
  };
}

const settled = () => new Promise((resolve) => setImmediate(resolve));

test('handing in: the draft first, then the paper; only an accepted paper removes it', async () => {
  const rules = takingRules;
  const start = { ...openSession({ questions: taking, examId: 5, recordId: 9, remaining: 40 }), answers: { 1: 1 } };
  // [name, answers of the service, left before the answer, outcome, log after the post]
  const cases = [
    ['accepted', [true, { data: { is_passed: 1, score: 5 } }], false, { accepted: true, left: false, phase: DONE }, [['remove', 40]]],
    ['refused with time left', [false, '服务器忙'], false, { accepted: false, left: false, phase: RUNNING, retryIn: null }, []],
    ['accepted after the page was left: only the draft written here may go', [true, {}], true, { accepted: true, left: true, phase: DONE }, [['remove', 40]]],
    ['refused after the page was left: nothing written', [false, '服务器忙'], true, { accepted: false, left: true, phase: SENDING }, []],
  ];
  for (const [name, [ok, value], leaves, expected, after] of cases) {
    const f = fakes();
    let left = false;
    const handIn = handInner({ rules, draft: f.draft, post: f.post, isLeft: () => left });
    const done = handIn(handingIn(start));
    await settled();
    assert.deepEqual(f.log, [['write', 40], ['post', 1]], `${name}: the draft is written before the post`);
    if (leaves) left = true;
    f.answer(0, ok, value);
    const out = await done;
    assert.deepEqual({ accepted: out.accepted, left: out.left, phase: out.session.phase, ...('retryIn' in expected ? { retryIn: out.retryIn } : {}) },
      expected, name);
    assert.deepEqual(f.log.slice(2), after, `${name}: after the answer`);
    if (out.accepted && !out.left) assert.equal(out.result.passed, true, name);
  }
  await assert.rejects(handInner({ rules, draft: fakes().draft, post: () => {}, isLeft: () => false })(start), /not on its way/);
});

test('once the time is up a refused paper stays locked and goes again at a growing pace', async () => {
  const f = fakes();
  const handIn = handInner({ rules: bookletRules, draft: f.draft, post: f.post, isLeft: () => false });
  let session = { ...openSession({ questions: booklet, examId: 5, remaining: 0 }), answers: { 1: 1 } };
  const waits = [];
  for (let i = 0; i < 6; i++) {
    const done = handIn(handingIn(session));
    await settled();
    f.answer(i, false, '服务器忙');
    const out = await done;
    session = out.session;
    assert.equal(session.phase, LOCKED, `try ${i + 1}`);
    // Locked: no answer, mark, tick or leave changes it.
    assert.equal(answered(session, booklet[0], null, 0), session);
    assert.equal(leftOnce(session), session);
    waits.push(out.retryIn);
  }
  assert.deepEqual(waits, [2000, 4000, 8000, 16000, 30000, 30000]);
  assert.deepEqual([refusalText('x', 2000), refusalText('x', null)], ['交卷失败：x（2 秒后自动重试）', '交卷失败：x（已恢复考试状态）']);
});
