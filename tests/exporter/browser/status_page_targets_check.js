// Opens the status page of an exporter of many targets in chromium: the list of targets, then the
// page of one reached by its link; run by status_page_browser_test.cpp.
//
//   node status_page_targets_check.js PLAYWRIGHT_CORE CHROMIUM URL TARGET...
//
// Says "ok" when the list names every TARGET in its order, the link of the last one opens its page,
// whose members and structures are shown and whose metrics link is that target's probe, with no error
// in the console and no request to another host; else "failed: WHY" and exits 1.
'use strict';

const [playwrightPath, chromiumPath, pageUrl, ...targets] = process.argv.slice(2);
const { chromium } = require(playwrightPath);
const { WAIT_MS, fail, openPage, checkClean, pass, run } = require('./page_check');

async function main() {
  const session = await openPage(chromium, chromiumPath, pageUrl, { width: 1000, height: 800 });
  const { page } = session;
  await page.waitForSelector('#targets a', { timeout: WAIT_MS }).catch(() => fail('no list of targets'));
  const listed = await page.$$eval('#targets a', (links) => links.map((a) => a.textContent));
  if (JSON.stringify(listed) !== JSON.stringify(targets)) await fail('the list is ' + JSON.stringify(listed));
  const last = targets[targets.length - 1];
  await page.click('#targets a >> text=' + last);
  await page.waitForFunction(() => document.querySelectorAll('#members tbody tr').length > 0 &&
    document.querySelectorAll('#structures tbody tr').length > 0, null, { timeout: WAIT_MS, polling: 100 })
    .catch(() => fail('the page of ' + last + ' shows no members or structures'));
  const url = new URL(page.url());
  if (url.searchParams.get('target') !== last) await fail('the link opened ' + page.url());
  const title = await page.textContent('#target');
  const metrics = await page.getAttribute('#links a', 'href');
  if (title !== last || metrics !== '/probe?target=' + last) {
    await fail('the page of ' + last + ' is titled "' + title + '" and links ' + metrics);
  }
  await checkClean(session);
  await pass();
}

run(main, 100);
