// Exam taking (route "take"). This module also owns the question normaliser
// that the market's preview and the simulated exam share.

const TYPE_RULES = [
  [/single|单选/i, 'single_choice'],
  [/multi|多选/i, 'multiple_choice'],
  [/judge|判断|true/i, 'true_false'],
  [/fill|填空/i, 'fill_blank'],
  [/material|材料/i, 'material'],
];

function text(v) {
  if (v === null || v === undefined) return '';
  return typeof v === 'string' ? v : String(v);
}

function numberOr0(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

function optionText(o) {
  if (typeof o === 'string') return o;
  if (o && typeof o === 'object') return text(o.text || o.content || '');
  return text(o);
}

// The service's question object in the front end's form. Lists that are not
// arrays count as none; `v` is left as it is.
export function normalizeQ(v) {
  const q = v && typeof v === 'object' ? v : {};
  const rawType = text(q.question_type || q.type || '');
  const typeName = text(q.type_name || rawType);
  const probe = rawType + typeName;
  const rule = TYPE_RULES.find(([pattern]) => pattern.test(probe));
  const hasSubIndex = q.sub_question_index !== undefined && q.sub_question_index !== null;
  return {
    id: numberOr0(q.id),
    qtype: rule ? rule[1] : 'text',
    type_name: typeName,
    content: text(q.content),
    options: Array.isArray(q.options) ? q.options.map(optionText) : [],
    score: numberOr0(q.score),
    subIndex: hasSubIndex ? Number(q.sub_question_index) : null,
    sub_questions: Array.isArray(q.sub_questions) ? q.sub_questions.map(normalizeQ) : [],
  };
}
