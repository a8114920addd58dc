'use strict';
// Papers for the simulated paper exam's booklet: kinds that alternate (so
// one kind forms two sections), a question with ten options, a stem too
// long for any page, a picture that is never found, material questions
// whose writing areas overflow a page, a paper without time, a paper of
// many spreads, and a paper whose texts carry mark-up. The take and submit endpoints of the papers
// area hand them out and judge them.

function paper(fields, questions) {
  return {
    difficulty: 'medium', price: 0, creator_id: null, author_name: '澜序教研组', description: '',
    is_published: 1, share_code: null, created_at: '2026-11-20 09:00:00', ...fields, questions,
  };
}

const LONG_STEM = Array.from({ length: 40 }, (_, i) => `第 ${i + 1} 段：这是一段很长的阅读材料，用来撑满整页。`).join('<br>');

function alternatingQuestions() {
  return [
    { id: 2101, question_type: 'single_choice', type_name: '单选题', score: 5,
      content: '下列物理量中属于矢量的是', options: ['质量', '时间', '位移', '温度'], answer: 'C' },
    { id: 2102, question_type: 'single_choice', type_name: '单选题', score: 5,
      content: '如图所示，小球沿斜面下滑，其受力个数为', images: ['uploads/questions/missing-figure.png', 7],
      options: ['1 个', '2 个', '3 个', '4 个'], answer: 'B' },
    { id: 2103, question_type: 'single_choice', type_name: '单选题', score: 5,
      content: LONG_STEM, options: ['甲', '乙', '丙', '丁'], answer: 'A' },
    { id: 2104, question_type: 'text', type_name: '计算', score: 10,
      content: '一物体由静止开始做匀加速直线运动，3 s 内位移为 9 m，求其加速度。', answer: '2 m/s²' },
    { id: 2105, question_type: 'single_choice', type_name: '单选题', score: 4,
      content: '速度公式 \\(v=v_0+at\\) 中，当 $v_0=0$ 时下列正确的是',
      options: ['\\frac{v}{t}=a', 'v=at^2', '二', '三', '四', '五', '六', '七', '第九项', '第十项'], answer: 'A' },
  ];
}

function materialQuestions() {
  return [
    { id: 2301, question_type: 'material', type_name: '材料分析题', score: 0,
      content: '阅读材料：某地区十年间的降水量与农作物产量如下表所述，回答问题。',
      sub_questions: [
        { id: 23011, question_type: 'text', type_name: '简答题', score: 16, sub_question_index: 0, content: '分析降水量与产量的关系。', answer: '' },
        { id: 23012, question_type: 'text', type_name: '简答题', score: 6, sub_question_index: 1, content: '提出一条建议。', answer: '' },
      ] },
    { id: 2302, question_type: 'material', type_name: '材料分析题', score: 0,
      content: '阅读材料：两座城市的交通规划。',
      sub_questions: [
        { id: 23021, question_type: 'text', type_name: '简答题', score: 16, sub_question_index: 0, content: '比较两种规划。', answer: '' },
        { id: 23022, question_type: 'text', type_name: '简答题', score: 16, sub_question_index: 1, content: '评价其中一种。', answer: '' },
        { id: 23023, question_type: 'text', type_name: '简答题', score: 16, sub_question_index: 2, content: '说明理由。', answer: '' },
      ] },
  ];
}

function markupQuestions() {
  return [
    { id: 2401, question_type: 'single_choice', type_name: '&lt;b&gt;单选&lt;/b&gt;', score: 5,
      content: '<p>判断 &lt;img src=x onerror="window.__pwned=1"&gt; 是否为文本</p>',
      options: ['&lt;script&gt;window.__pwned=2&lt;/script&gt;', '<b>普通</b>'], answer: 'A' },
    { id: 2402, question_type: 'text', type_name: '&lt;i&gt;问答&lt;/i&gt;', score: 6,
      content: '写下 &lt;b&gt;任意&lt;/b&gt; 内容，$\\href{javascript:window.__pwned=3}{链接}$ 不是链接，$$x^2+1$$ 另起一行', answer: '' },
  ];
}

function seed(state) {
  const own = [
    paper({ id: 71, title: '物理 仿真排版卷', subject: 'physics', duration: 45 }, alternatingQuestions()),
    paper({ id: 72, title: '没有时长的试卷', subject: 'other', duration: 0 }, [
      { id: 2201, question_type: 'single_choice', type_name: '单选题', score: 2, content: '一加一等于', options: ['1', '2'], answer: 'B' },
    ]),
    paper({ id: 73, title: '地理 材料分析', subject: 'geography', duration: 60 }, materialQuestions()),
    paper({ id: 75, title: '翻页练习卷', subject: 'chinese', duration: 90 }, [1, 2, 3, 4, 5, 6].map((n) => ({
      id: 2500 + n, question_type: 'single_choice', type_name: '单选题', score: 2,
      content: `（第 ${n} 篇）${LONG_STEM}`, options: ['甲', '乙', '丙', '丁'], answer: 'A',
    }))),
    paper({ id: 74, title: '&lt;b&gt;粗体&lt;/b&gt;标题', subject: '&lt;i&gt;x&lt;/i&gt;', duration: 30 }, markupQuestions()),
  ];
  state.papers = [...(Array.isArray(state.papers) ? state.papers : []), ...own];
}

module.exports = { seed };
