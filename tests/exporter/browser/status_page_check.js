// Opens the exporter's status page in chromium and checks what a person sees; run by
// status_page_browser_test.cpp, which holds the group and speaks with this script a line each way.
//
//   node status_page_check.js PLAYWRIGHT_CORE CHROMIUM URL SCREENSHOT STOPPED_NODE
//
// Says "up" once every member is shown up and the chart has drawn the hit ratios, waits for "stopped"
// (the test has stopped STOPPED_NODE's agent), checks that the node is shown down by the first refresh
// that began after it, saves the screenshot, and says "ok", or "failed: WHY" and exits 1.  Every wait is
// bounded; the page may ask nothing of any host but the exporter's, and may log no error.
'use strict';

const readline = require('readline');

const [playwrightPath, chromiumPath, pageUrl, screenshotPath, stoppedNode] = process.argv.slice(2);
const { chromium } = require(playwrightPath);
const { WAIT_MS, fail, openPage, checkClean, pass, run } = require('./page_check');

// The next line the test says on standard input.
function nextLine() {
  const lines = readline.createInterface({ input: process.stdin });
  return new Promise((resolve) => {
    lines.once('line', (line) => {
      resolve(line.trim());  // before close, whose event would resolve it empty
      lines.close();
    });
    lines.once('close', () => resolve(''));
  });
}

// The members as the page shows them: node and the state its badge says.
function shownMembers(page) {
  return page.$$eval('#members tbody tr', (rows) =>
    rows.map((row) => ({ node: row.dataset.node, state: row.querySelector('.badge').textContent })));
}

async function main() {
  const session = await openPage(chromium, chromiumPath, pageUrl, { width: 1180, height: 1000 },
    { failedRequests: true });
  const { page } = session;
  // Every member up, and three refreshes, so that the chart has a line to draw.
  await page.waitForFunction(() => {
    const badges = [...document.querySelectorAll('#members tbody .badge')];
    return badges.length === 3 && badges.every((b) => b.textContent === 'up') &&
      Number(document.body.dataset.refreshes || 0) >= 3;
  }, null, { timeout: WAIT_MS, polling: 100 }).catch(async () =>
    fail('the members were not all shown up: ' + JSON.stringify(await shownMembers(page))));

  // The chart drew: the library's element, and pixels of the first series' colour on its canvas.
  const drawn = await page.evaluate(() => {
    const canvas = document.querySelector('#chart .uplot canvas');
    if (!canvas) return -1;
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let line = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      if (Math.abs(pixels[i] - 0x2e) < 24 && Math.abs(pixels[i + 1] - 0x6f) < 24 &&
          Math.abs(pixels[i + 2] - 0xdb) < 24 && pixels[i + 3] > 128) ++line;
    }
    return line;
  });
  if (drawn < 0) await fail('the chart has no canvas');
  if (drawn < 50) await fail('the chart drew ' + drawn + ' pixels of its first series');

  process.stdout.write('up\n');
  const said = await nextLine();
  if (said !== 'stopped') await fail('the test said "' + said + '", not that it stopped the agent');
  const before = await page.evaluate(() => Number(document.body.dataset.refreshes));
  // A refresh in flight when the agent stopped may still show it up; the next one began after the
  // stop and must show it down.  The refreshes it took, or -1 when the second ended with it up.
  const waited = await page.waitForFunction(([node, refreshes]) => {
    const badge = document.querySelector('#members tr[data-node="' + CSS.escape(node) + '"] .badge');
    const now = Number(document.body.dataset.refreshes);
    if (badge && badge.textContent !== 'up') return now - refreshes;
    return now >= refreshes + 2 ? -1 : false;
  }, [stoppedNode, before], { timeout: WAIT_MS, polling: 50 }).catch(() => fail('the page stopped refreshing'));
  const refreshesTaken = await waited.jsonValue();
  const members = await shownMembers(page);
  const stopped = members.find((m) => m.node === stoppedNode);
  if (refreshesTaken < 0 || !stopped || (stopped.state !== 'down' && stopped.state !== 'offline')) {
    await fail('the stopped member is not shown down: ' + JSON.stringify(members));
  }
  const others = members.filter((m) => m.node !== stoppedNode);
  if (others.length !== 2 || others.some((m) => m.state !== 'up')) {
    await fail('the other members are not shown up: ' + JSON.stringify(members));
  }
  const attention = await page.$$eval('#attention li', (items) => items.map((i) => i.textContent));
  if (!attention.some((text) => text.includes('member ' + stoppedNode))) {
    await fail('the stopped member is not among the rows that need attention: ' + JSON.stringify(attention));
  }
  await page.screenshot({ path: screenshotPath, fullPage: true });
  await checkClean(session);
  process.stderr.write('the stopped member was shown ' + stopped.state + ' by the refresh ' + refreshesTaken +
    ' after its stop\n');
  await pass();
}

run(main, 110);
