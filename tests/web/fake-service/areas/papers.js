'use strict';
// Papers of the fake service: the seeded papers with questions of every
// kind, who bought, favoured or wrote which, and the two endpoints of a
// timed exam: "exam/take.php" hands out a paper, "exam/submit.php" judges
// the answers. Other areas (the market, own papers, practice) build on the
// helpers exported here.

const { encodePng } = require('../png');

// A plain picture for question and option pictures: a coloured card with a
// darker frame, w x h pixels.
function questionPng(w, h, rgb) {
  return encodePng(w, h, (x, y) => {
    const edge = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
    const k = edge ? 0.6 : 1;
    return [Math.round(rgb[0] * k), Math.round(rgb[1] * k), Math.round(rgb[2] * k), 255];
  });
}

// Questions as the service stores them: the answer and explanation are
// handed out only by practice and detail endpoints.
function mathQuestions() {
  return [
    {
      id: 101, question_type: 'single_choice', type_name: '单选题', score: 5,
      content: '<p>函数 $f(x)=x^2$ 在 $x=1$ 处的导数是</p>',
      options: ['0', '1', '2', '3'], answer: 'C', explanation: '$f\'(x)=2x$，代入 $x=1$ 得 2。',
    },
    {
      id: 102, question_type: 'single_choice', type_name: '单选题', score: 5,
      content: '下图所示函数图像对应的是', images: ['uploads/questions/graph.png'],
      options: [{ text: '$y=\\sin x$' }, { text: '$y=\\cos x$', image: 'uploads/questions/opt-b.png' }, { text: '$y=\\tan x$' }, { content: '$y=e^x$' }],
      answer: 'A', explanation: '图像过原点且有界。',
    },
    {
      id: 103, question_type: 'multiple_choice', type_name: '多选题', score: 6,
      content: '下列函数中，在 $(0,+\\infty)$ 上单调递增的有',
      options: ['$y=\\ln x$', '$y=\\frac{1}{x}$', '$y=x^3$', '$y=-x$'], answer: ['A', 'C'],
      explanation: '$\\ln x$ 与 $x^3$ 的导数在正半轴上为正。',
    },
    {
      id: 104, question_type: 'true_false', type_name: '判断题', score: 3,
      content: '连续函数一定可导。', options: [], answer: '错误', explanation: '$|x|$ 在 0 处连续但不可导。',
    },
    {
      id: 105, question_type: 'fill_blank', type_name: '填空题', score: 4,
      content: '$\\lim_{x\\to 0}\\frac{\\sin x}{x}=$ ____', answer: '1', explanation: '重要极限。',
    },
    {
      id: 106, question_type: 'text', type_name: '解答题', score: 12,
      content: '求函数 $f(x)=x^3-3x$ 的极值。', answer: '极大值 2（x=-1），极小值 -2（x=1）',
      explanation: '令 $f\'(x)=3x^2-3=0$。',
    },
    {
      id: 107, question_type: 'material', type_name: '材料分析题', score: 0,
      content: '阅读材料：某工厂生产 $x$ 件产品的成本为 $C(x)=100+2x$，收入为 $R(x)=10x-0.01x^2$。',
      sub_questions: [
        { id: 1071, question_type: 'single_choice', type_name: '单选题', score: 4, sub_question_index: 0,
          content: '边际成本为', options: ['1', '2', '10', '100'], answer: 'B' },
        { id: 1072, question_type: 'text', type_name: '简答题', score: 8, sub_question_index: 1,
          content: '求利润最大时的产量。', answer: 'x=400' },
      ],
      answer: '', explanation: '利润 $L=R-C$。',
    },
  ];
}

function englishQuestions() {
  return [
    {
      id: 201, question_type: 'single_choice', type_name: '单选题', score: 2,
      content: 'She ____ to the library every Sunday.', options: ['go', 'goes', 'going', 'gone'], answer: 'B',
      explanation: '第三人称单数。',
    },
    {
      id: 202, question_type: 'true_false', type_name: '判断题', score: 2,
      content: '"Their" and "there" mean the same thing.', options: ['正确', '错误'], answer: '错误', explanation: '',
    },
    {
      id: 203, question_type: 'fill_blank', type_name: '填空题', score: 2,
      content: 'The opposite of "ancient" is ____.', answer: 'modern', explanation: '',
    },
  ];
}

function linearQuestions() {
  return [
    {
      id: 301, question_type: 'single_choice', type_name: '单选题', score: 10,
      content: '矩阵 $\\begin{pmatrix}1&2\\\\3&4\\end{pmatrix}$ 的行列式是', options: ['-2', '2', '10', '-10'], answer: 'A',
      explanation: '$1\\times4-2\\times3=-2$。',
    },
    {
      id: 302, question_type: 'text', type_name: '证明题', score: 20,
      content: '证明：可逆矩阵的行列式不为零。', answer: '由 $AA^{-1}=E$ 两边取行列式。', explanation: '',
    },
  ];
}

function historyQuestions() {
  return [
    {
      id: 401, question_type: 'single_choice', type_name: '单选题', score: 5,
      content: '鸦片战争爆发于', options: ['1839 年', '1840 年', '1842 年', '1851 年'], answer: 'B', explanation: '',
    },
    {
      id: 402, question_type: 'multiple_choice', type_name: '多选题', score: 5,
      content: '下列属于洋务运动的有', options: ['江南制造总局', '京师同文馆', '戊戌变法', '北洋水师'], answer: 'A,B,D',
      explanation: '戊戌变法属于维新运动。',
    },
  ];
}

function seedPapers() {
  const paper = (fields, questions) => ({
    difficulty: 'medium', price: 0, creator_id: null, author_name: '澜序教研组', description: '',
    is_published: 1, share_code: null, created_at: '2026-11-20 09:00:00', ...fields, questions,
  });
  return [
    paper({ id: 11, title: '高等数学 期中模拟', subject: 'math', difficulty: 'medium', duration: 120,
      description: '<p>覆盖<b>极限、导数与积分</b>的综合练习。</p>' }, mathQuestions()),
    paper({ id: 12, title: '大学英语 四级真题', subject: 'english', difficulty: 'easy', duration: 125 }, englishQuestions()),
    paper({ id: 13, title: '线性代数 单元测验', subject: 'math', difficulty: 'hard', duration: 60, price: 19.9,
      description: '行列式、矩阵与线性方程组。' }, linearQuestions()),
    paper({ id: 14, title: '中国近代史纲要', subject: 'history', difficulty: 'easy', duration: 90, price: 9.9 }, historyQuestions()),
    paper({ id: 15, title: '我的练习卷', subject: 'physics', difficulty: 'easy', duration: 30, creator_id: 1,
      author_name: '林 知行', share_code: 'AB12-CD34' }, [
      { id: 501, question_type: 'single_choice', type_name: '单选题', score: 10, content: '光在真空中的速度约为',
        options: ['$3\\times10^8$ m/s', '$3\\times10^5$ m/s', '340 m/s', '$3\\times10^6$ m/s'], answer: 'A', explanation: '' },
    ]),
    paper({ id: 16, title: '空白试卷', subject: 'other', difficulty: 'easy', duration: 10 }, []),
  ];
}

// The number of points a question is worth: a material question's are its
// sub-questions'.
function questionScore(q) {
  if (Array.isArray(q.sub_questions) && q.sub_questions.length) {
    return q.sub_questions.reduce((sum, s) => sum + Number(s.score || 0), 0);
  }
  return Number(q.score || 0);
}

function paperTotal(p) {
  return p.questions.reduce((sum, q) => sum + questionScore(q), 0);
}

function findPaper(state, id) {
  const n = Number(id);
  return state.papers.find((p) => p.id === n) || null;
}

function isPurchased(state, user, p) {
  return state.purchases.some((x) => x.user_id === user.id && x.exam_id === p.id);
}

function needsPurchase(state, user, p) {
  return Number(p.price) > 0 && !isPurchased(state, user, p) && p.creator_id !== user.id;
}

// A paper as the list and detail endpoints show it to one user.
function publicExam(state, user, p) {
  const { questions, creator_id, share_code, ...rest } = p;
  return {
    ...rest,
    question_count: questions.length,
    total_score: paperTotal(p),
    is_purchased: isPurchased(state, user, p),
    is_creator: creator_id === user.id,
    is_favorite: state.favorites.some((f) => f.user_id === user.id && f.exam_id === p.id),
    attempt_count: state.examRecords.filter((r) => r.user_id === user.id && r.exam_id === p.id && r.submitted).length,
  };
}

// A question as handed out: without its key unless `withAnswers`.
function publicQuestion(q, withAnswers = false) {
  const { answer, explanation, sub_questions, ...rest } = q;
  const out = { ...rest };
  if (withAnswers) Object.assign(out, { answer: answer ?? '', explanation: explanation ?? '' });
  if (Array.isArray(sub_questions)) out.sub_questions = sub_questions.map((s) => publicQuestion(s, withAnswers));
  return out;
}

// The option indices a stored key names ("C", ["A", "C"], "A,B,D").
function keyIndices(key) {
  const letters = Array.isArray(key) ? key.join('') : String(key ?? '');
  return [...new Set([...letters.toUpperCase()].filter((c) => c >= 'A' && c <= 'O').map((c) => c.charCodeAt(0) - 65))]
    .sort((a, b) => a - b);
}

// Whether one submitted value answers a question right; text answers are
// compared trimmed, choices by their indices.
function isRight(q, value) {
  switch (q.question_type) {
    case 'single_choice': return Number(value) === keyIndices(q.answer)[0];
    case 'multiple_choice': {
      const want = keyIndices(q.answer);
      const got = Array.isArray(value) ? [...value].map(Number).sort((a, b) => a - b) : [];
      return got.length === want.length && got.every((v, i) => v === want[i]);
    }
    case 'true_false': return String(value) === String(q.answer);
    default: return String(value ?? '').trim() !== '' && String(value).trim() === String(q.answer ?? '').trim();
  }
}

// Judges a submission: points for each right answer; a material question's
// sub-answers are keyed by their sub_question_index.
function judgeSubmission(p, answers) {
  let score = 0, correct = 0;
  const given = answers && typeof answers === 'object' ? answers : {};
  for (const q of p.questions) {
    const value = given[q.id];
    if (Array.isArray(q.sub_questions) && q.sub_questions.length) {
      const subs = value && typeof value === 'object' ? value : {};
      let all = true;
      q.sub_questions.forEach((s, i) => {
        const key = s.sub_question_index ?? i;
        if (isRight(s, subs[key])) score += Number(s.score || 0); else all = false;
      });
      if (all) correct++;
    } else if (value !== undefined && isRight(q, value)) {
      score += Number(q.score || 0);
      correct++;
    }
  }
  return { score, correct, total: p.questions.length };
}

function seed(state) {
  state.papers = seedPapers();
  state.nextPaperId = 100;
  state.purchases = [{ user_id: 1, exam_id: 14 }];
  state.favorites = [{ user_id: 1, exam_id: 12 }];
  state.examRecords = [
    { id: 29, user_id: 1, exam_id: 11, submitted: true },
    { id: 28, user_id: 1, exam_id: 11, submitted: true },
  ];
  state.nextRecordId = 1000;
  state.submissions = [];
  // true: "exam/submit.php" answers flat, its result beside "success" with
  // the older names (total_score, passed, total).
  state.submitFlat = false;
}

function routes(service) {
  const state = () => service.state;
  return {
    // GET exam_id: the paper without keys, a new exam record and the time
    // left, flat beside "success".
    'exam/take.php': (record, answer) => service.withUser(record, answer, (u) => {
      const p = findPaper(state(), record.query.exam_id);
      if (!p) return answer(200, { success: false, message: '试卷不存在' });
      if (needsPurchase(state(), u, p)) return answer(200, { success: false, message: '请先购买该试卷' });
      const id = state().nextRecordId++;
      state().examRecords.push({ id, user_id: u.id, exam_id: p.id, submitted: false });
      return answer(200, {
        success: true,
        exam: publicExam(state(), u, p),
        questions: p.questions.map((q) => publicQuestion(q)),
        record_id: id,
        remaining_seconds: Number(p.duration || 0) * 60,
      });
    }),
    // POST JSON {exam_id, record_id, answers, marked_questions,
    // cheat_violations}: the result inside "data", or flat with the older
    // field names while `submitFlat` is set.
    'exam/submit.php': (record, answer) => service.withUser(record, answer, (u) => {
      if (record.method !== 'POST' || record.bodyKind !== 'json') return answer(400, { success: false, message: '请求格式错误' });
      const body = record.body || {};
      const p = findPaper(state(), body.exam_id);
      if (!p) return answer(200, { success: false, message: '试卷不存在' });
      const rec = state().examRecords.find((r) => r.id === Number(body.record_id) && r.user_id === u.id);
      if (rec && rec.submitted) return answer(200, { success: false, message: '该考试已交卷' });
      if (rec) rec.submitted = true;
      const { score, correct, total } = judgeSubmission(p, body.answers);
      state().submissions.push({ user_id: u.id, body, score });
      const full = paperTotal(p);
      const passed = full > 0 && score >= full * 0.6;
      if (state().submitFlat) {
        return answer(200, { success: true, message: '交卷成功', total_score: score, passed, correct_count: correct, total });
      }
      return answer(200, {
        success: true,
        message: '交卷成功',
        data: { score, is_passed: passed, correct_count: correct, total_count: total, message: '交卷成功' },
      });
    }),
  };
}

// Pictures inside questions: "uploads/questions/<name>.png"; a name that
// begins with "missing" is never found.
function paths() {
  const colors = { graph: [176, 196, 222], 'opt-b': [222, 196, 176] };
  return [[/^\/uploads\/questions\/([\w-]+)\.png$/, (record, answer, res, match) => {
    if (match[1].startsWith('missing')) return answer(404, { success: false, message: '文件不存在' });
    return answer(200, questionPng(160, 90, colors[match[1]] || [200, 210, 190]));
  }]];
}

module.exports = {
  seed, routes, paths,
  findPaper, publicExam, publicQuestion, needsPurchase, isPurchased, paperTotal, questionScore, keyIndices, isRight,
  judgeSubmission,
};
