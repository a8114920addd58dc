// The simulated paper exam (route "mock"). The page lives in ./mock/: its
// controller (controller.js) and the parts it shows; this module is its
// entry and keeps the names other modules import from here.

import { setCleanup } from '../router.js';
import { MockExam } from './mock/controller.js';

export {
  PAGE_BUDGET, LINE_PX, SECTION_DEFS, SUBJECT_NAMES, cnNum, linesForScore, subLinesForScore, optionLetter, normQ,
  sectionScore, buildSections, sectionHeaderText, sectionHeaderBlock, placeBlocks, paperScale, paperPlacement,
  isAnsweredSim,
} from './mock/layout.js';

export async function renderMockExam(container, param) {
  const page = new MockExam(container, param);
  setCleanup(() => page.leave(), container);
  await page.load();
}
