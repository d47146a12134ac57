import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, defaultView, entry, openPage, server, useBrowser } from './harness.js';

useBrowser();

const longEmail = 'firstname.middlename.lastname.of.a.long.address@subdomain.example.com';

function everythingShown(now) {
  return defaultView({
    areaShortcutOk: false,
    printScreenOk: true,
    notice: { kind: 'problem', text: 'Could not upload the screenshot. The picture is on the clipboard.' },
    uploading: true,
    account: { state: 'signedIn', email: longEmail, problem: 'Your session has ended. Please sign in again.' },
    history: [
      entry(3, server, { takenAt: now - 2 * 60_000, video: true, width: 1920, height: 1080 }),
      entry(2, server, { takenAt: now - 5 * 3_600_000 }),
      entry(1, server, { takenAt: Date.UTC(2024, 4, 1, 9, 30) }),
    ],
  });
}

// WCAG's contrast of each visible text against the ground it is drawn on: the
// backgrounds of the element and its ancestors laid over each other, the text
// colour and the opacities laid over that.
function lowContrastTexts() {
  const parse = (value) => {
    const [r, g, b, a = 1] = value.match(/[\d.]+/g).map(Number);
    return { r, g, b, a };
  };
  const over = (top, ground, alpha = top.a) => ({
    r: top.r * alpha + ground.r * (1 - alpha),
    g: top.g * alpha + ground.g * (1 - alpha),
    b: top.b * alpha + ground.b * (1 - alpha),
    a: 1,
  });
  const luminance = ({ r, g, b }) => {
    const channel = (v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  };
  const found = [];
  for (const node of document.querySelectorAll('body *')) {
    const ownText = [...node.childNodes].some((c) => c.nodeType === Node.TEXT_NODE && c.textContent.trim() !== '');
    if (!ownText || node.getClientRects().length === 0) continue;
    const chain = [];
    for (let n = node; n; n = n.parentElement) chain.unshift(n);
    let ground = { r: 255, g: 255, b: 255, a: 1 };
    let opacity = 1;
    for (const n of chain) {
      const style = getComputedStyle(n);
      ground = over(parse(style.backgroundColor), ground);
      opacity *= Number(style.opacity);
      if (style.visibility === 'hidden') opacity = 0;
    }
    if (opacity === 0) continue;
    const color = parse(getComputedStyle(node).color);
    const text = over(color, ground, color.a * opacity);
    const [light, dark] = [luminance(text), luminance(ground)].sort((x, y) => y - x);
    const ratio = (light + 0.05) / (dark + 0.05);
    if (ratio < 4.5) found.push(`${node.id || node.className || node.tagName}: ${ratio.toFixed(2)} "${node.textContent.trim().slice(0, 30)}"`);
  }
  return found;
}

test('at 400 px every capture line and the address stay on one line, and every text reaches 4.5:1 in both palettes', async () => {
  for (const colorScheme of ['light', 'dark']) {
    const now = Date.now();
    const { page, close } = await openPage(browser, server, {
      view: everythingShown(now),
      colorScheme,
      viewport: { width: 400, height: 900 },
      replies: { get_login_start: { error: 'Starting at login is not available on this desktop.' } },
    });
    await page.locator('#login-start-problem').waitFor({ state: 'visible' });
    await page.click('#shortcuts-toggle');
    await page.click('#watermark-toggle');

    const dates = await page.$$eval('#history .date', (nodes) =>
      nodes.map((n) => ({ text: n.textContent, title: n.title, lines: Math.round(n.getBoundingClientRect().height / parseFloat(getComputedStyle(n).lineHeight)) })),
    );
    assert.deepEqual(dates.map((d) => d.lines), [1, 1, 1], colorScheme);
    assert.deepEqual(dates.slice(0, 2).map((d) => d.text), ['2 min ago', '5 h ago']);
    assert.match(dates[2].text, /^May 1, 2024$/);
    assert.match(dates[2].title, /^May 1, 2024, \d+:30\s[AP]M$/);

    const email = await page.$eval('#account-email', (n) => ({
      title: n.title,
      cut: n.scrollWidth > n.clientWidth,
      lines: Math.round(n.getBoundingClientRect().height / parseFloat(getComputedStyle(n).lineHeight)),
      overflow: getComputedStyle(n).textOverflow,
    }));
    assert.deepEqual(email, { title: longEmail, cut: true, lines: 1, overflow: 'ellipsis' });

    assert.deepEqual(await page.evaluate(lowContrastTexts), [], colorScheme);
    await close();
  }
});

// The smallest widths a user gives the window: every text of a row keeps its
// one line, uncut, with the footer, a warning and a notice shown.
test('at 360 and 400 px no text of a capture row is cut or wrapped', async () => {
  for (const width of [360, 400]) {
    const now = Date.now();
    const { page, close } = await openPage(browser, server, {
      view: everythingShown(now),
      viewport: { width, height: 900 },
    });
    await page.locator('#history .item').first().waitFor();
    const texts = await page.$$eval('#history .item', (items) =>
      items.flatMap((item) =>
        [...item.querySelectorAll('.date, .size, .links button')].map((n) => {
          const style = getComputedStyle(n);
          const lineHeight = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.2;
          return {
            text: n.textContent,
            lines: Math.round(n.getBoundingClientRect().height / lineHeight),
            cut: n.scrollWidth > n.clientWidth + 1,
          };
        }),
      ),
    );
    // Date and size, then Copy link, Open and Save as…, and Copy picture but for the video.
    assert.equal(texts.length, 3 * 5 + 2, `${width} px: every row has its date, size and links`);
    for (const t of texts) assert.deepEqual({ ...t, lines: t.lines, cut: t.cut }, { ...t, lines: 1, cut: false }, `${width} px`);
    await close();
  }
});
