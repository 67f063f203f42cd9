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
const WAIT_MS = 30000;

let browser = null;

async function fail(why) {
  process.stdout.write('failed: ' + why + '\n');
  if (browser) await browser.close().catch(() => {});
  process.exit(1);
}

async function main() {
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args, timeout: WAIT_MS });
  const context = await browser.newContext({ viewport: { width: 1000, height: 800 } });
  const exporter = new URL(pageUrl);
  const outside = [];
  await context.route('**/*', (route) => {
    const asked = new URL(route.request().url());
    if (asked.host !== exporter.host) {
      outside.push(asked.href);
      return route.abort();
    }
    return route.continue();
  });
  const page = await context.newPage();
  const errors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push('console: ' + message.text());
  });
  page.on('pageerror', (error) => errors.push('page: ' + error.message));

  await page.goto(pageUrl, { timeout: WAIT_MS });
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
  if (outside.length > 0) await fail('the page asked other hosts: ' + outside.join(' '));
  if (errors.length > 0) await fail(errors.join('; '));
  await browser.close();
  process.stdout.write('ok\n');
  process.exit(0);
}

setTimeout(() => fail('the check did not end within 100 seconds'), 100000).unref();
main().catch((error) => fail(String(error && error.stack || error)));
