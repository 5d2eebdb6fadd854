import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';

// Finding the page's controls as a person finds them: buttons by their text,
// fields and rows by their accessible names, notices by their role.

// An XPath string literal for any text, quotes included.
export function literal(text) {
  if (!text.includes("'")) return `'${text}'`;
  if (!text.includes('"')) return `"${text}"`;
  return `concat(${text
    .split("'")
    .map((part) => `'${part}'`)
    .join(`, "'", `)})`;
}

export const buttonNamed = (name) => `//button[normalize-space()=${literal(name)}]`;
export const labelled = (label) => `//*[@aria-label=${literal(label)}]`;
// A snapshot row of the List: its label starts with the snapshot's message.
export const rowOf = (message) =>
  `//div[@role='group'][starts-with(@aria-label, ${literal(`${message}, `)})]`;
export const dialogTitled = (title) =>
  `//*[@role='dialog'][@aria-modal='true'][.//*[normalize-space()=${literal(title)}]]`;

// An expression, for a script run in the page, of the first element the
// XPath finds, or null.
export const elementAt = (xpath) =>
  `document.evaluate(${JSON.stringify(xpath)}, document, null,
     XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue`;
// A snapshot card on the Graph's canvas: its label starts with the snapshot's note.
export const nodeOf = (message) =>
  `//div[contains(@class, 'react-flow__node')][starts-with(@aria-label, ${literal(`${message}, `)})]`;

// Waits until the XPath finds an element (an enabled one, for a control)
// and hands back its WebDriver reference.
export async function waitForElement(session, what, xpath, limitMs) {
  await session.waitFor(
    what,
    `const found = ${elementAt(xpath)}; return found !== null && found.disabled !== true;`,
    limitMs,
  );
  return session.findByXPath(xpath);
}

export function waitForGone(session, what, xpath, limitMs) {
  return session.waitFor(what, `return ${elementAt(xpath)} === null;`, limitMs);
}

// Clicks an element once it is there, scrolled to the middle of its view first.
export async function clickCentred(session, what, xpath) {
  const element = await waitForElement(session, what, xpath);
  await session.execute(`${elementAt(xpath)}.scrollIntoView({ block: 'center' });`);
  await session.click(element);
}

// Clicks the button of that text, inside the element `within` finds.
export async function clickButton(session, name, within) {
  const xpath = within === undefined ? buttonNamed(name) : `(${within})${buttonNamed(name)}`;
  await session.click(await waitForElement(session, `the ${name} button`, xpath));
}

// The texts of the elements the XPath finds, as the page shows them.
export function textsOf(session, xpath) {
  return session.execute(
    `const found = document.evaluate(arguments[0], document, null,
       XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
     const texts = [];
     for (let i = 0; i < found.snapshotLength; i += 1) texts.push(found.snapshotItem(i).textContent);
     return texts;`,
    xpath,
  );
}

// Waits for a notice (a status or an alert) whose text contains `text`, and
// hands back its whole text.
export function waitForNotice(session, text, limitMs) {
  return session.waitFor(
    `a notice saying "${text}"`,
    `return [...document.querySelectorAll('[role="status"], [role="alert"]')]
       .map((notice) => notice.textContent)
       .find((shown) => shown.includes(${JSON.stringify(text)}));`,
    limitMs,
  );
}

// Agrees to the legal documents and waits for the List.
export async function agree(session) {
  await clickButton(session, 'Agree and continue');
  await waitForElement(session, 'the List', `//h2[@id='view-heading'][normalize-space()='List']`);
}

// Waits until nothing moves or changes colour: the views fade in, and colours
// change over a short transition. Spinners turn for ever and do not count.
function settled(session) {
  return session.waitFor(
    'the page to stand still',
    `return document.getAnimations().every((a) =>
       a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity);`,
  );
}

// What the script answers once the page stands still: no animation runs and
// three readings a moment apart agree (a view that has just mounted starts
// its fade-in a frame later, a colour change its transition, and a busy
// machine may hold a frame back).
export async function steady(session, script) {
  const readings = [];
  for (let attempt = 0; attempt < 30; attempt += 1) {
    await settled(session);
    readings.push(JSON.stringify(await session.execute(script)));
    const last = readings.slice(-3);
    if (last.length === 3 && last.every((reading) => reading === last[0])) break;
    await sleep(200);
  }
  return JSON.parse(readings[readings.length - 1]);
}

// Where the element the XPath finds sits in the page's layout once the page
// stands still, or null: its offset from the top left of the page and its
// height, in whole pixels. The layout ignores the short slide with which a
// view fades in, which moves nothing for good.
export function placeOf(session, xpath) {
  return steady(
    session,
    `const found = ${elementAt(xpath)};
     if (found === null) return null;
     let top = 0;
     let left = 0;
     for (let at = found; at !== null; at = at.offsetParent) {
       top += at.offsetTop;
       left += at.offsetLeft;
     }
     return { top, left, height: found.offsetHeight };`,
  );
}

// The theme toggle's name ("Light mode" ...) and whether the page is dark,
// once the page stands still: the class on the document and the toggle's
// label change in different frames, and a busy machine may read between them.
export function theme(session) {
  return steady(
    session,
    `return {
       toggle: document.querySelector('.theme-toggle').getAttribute('aria-label'),
       dark: document.documentElement.classList.contains('dark'),
     };`,
  );
}

// Sets the theme with its toggle: "Light mode" or "Dark mode".
export async function setTheme(session, wanted) {
  for (let i = 0; i < 3 && (await theme(session)).toggle !== wanted; i += 1) {
    await session.click(await session.findByXPath(`//button[@class='theme-toggle']`));
  }
  assert.equal((await theme(session)).toggle, wanted);
}
