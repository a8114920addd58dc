// The simulated paper exam (route "mock"). The page lives in ./mock/; this
// module is its entry and keeps the names other modules import from here.

export { renderMockExam } from './mock/page.js';
export {
  PAGE_BUDGET, LINE_PX, SECTION_DEFS, SUBJECT_NAMES, cnNum, linesForScore, subLinesForScore, optionLetter, normQ,
  sectionScore, buildSections, sectionHeaderText, sectionHeaderBlock, placeBlocks, paperScale, paperPlacement,
  isAnsweredSim, draftFromStore,
} from './mock/layout.js';
