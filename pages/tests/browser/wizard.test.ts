import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  HEIGHT, REM, box, deliver, header, invokedNames, launch, openWizard, progress, requestedPaths, requests, settle, snap,
  type Harness,
} from './harness';
import { CONTINUE, ENTER, FINISH, HEADERS, INSTALL, MESSAGES, NEXT, TRY_AGAIN, text } from '../texts';

let harness: Harness;
beforeAll(async () => {
  harness = await launch();
});
afterAll(async () => {
  await harness?.close();
});

const pageText = (page: Page) => page.textContent('.page-area').then((t) => t ?? '');
const press = (page: Page, name: string) => page.getByRole('button', { name, exact: true }).click();

async function acceptAndNext(page: Page) {
  await page.getByLabel(text('agreement', 'accept')).check();
  await press(page, NEXT);
}

/** From the welcome page to the installing page, the way without a driver. */
async function toInstallingPage(page: Page) {
  await press(page, INSTALL);
  await acceptAndNext(page);
  await page.waitForSelector('.driver-title');
  await press(page, CONTINUE);
}

/** Where each picture button must stand: distances from the window's left and bottom edges, size in rem. */
async function expectPinned(page: Page, name: string, left: number, bottom: number, width: number, height: number) {
  const b = await page.getByRole('button', { name, exact: true }).boundingBox();
  expect(b).not.toBeNull();
  expect(b!.x).toBeCloseTo(left, 1);
  expect(HEIGHT - (b!.y + b!.height)).toBeCloseTo(bottom, 1);
  expect(b!.width).toBeCloseTo(width * REM, 1);
  expect(b!.height).toBeCloseTo(height * REM, 1);
  // It lies over the footer bar: the footer's top strip under the button belongs to the button.
  const footer = await box(page, '.frame-footer');
  const hit = await page.evaluate(
    ([x, y]) => (document.elementFromPoint(x, y) as HTMLElement | null)?.getAttribute('aria-label'),
    [b!.x + b!.width / 2, footer.top + 3] as const,
  );
  if (b!.y + b!.height > footer.top + 3) expect(hit).toBe(name);
}

async function expectHoverFace(page: Page, name: string, face: string, hoverFace: string) {
  const button = page.getByRole('button', { name, exact: true });
  const image = () => button.evaluate((el) => getComputedStyle(el).backgroundImage);
  await page.mouse.move(5, 5);
  expect(await image()).toContain(face);
  await button.hover();
  expect(await image()).toContain(hoverFace);
  await page.mouse.move(5, 5);
}

describe('frame', () => {
  it('lays out header, body, footer, sidebar, divider and page area at the window size', async () => {
    const page = await openWizard(harness);
    const headerBox = await box(page, '.frame-header');
    const body = await box(page, '.body-row');
    const footer = await box(page, '.frame-footer');
    const sidebar = await box(page, '.sidebar');
    const divider = await box(page, '.divider');
    const area = await box(page, '.page-area');
    expect(headerBox.height).toBeCloseTo(38.7, 0);
    expect(body.height).toBeCloseTo(418.3, 0);
    expect(footer.height).toBeCloseTo(54, 0);
    expect(footer.bottom).toBeCloseTo(HEIGHT, 1);
    expect(sidebar.width).toBeCloseTo(208.3, 0);
    expect(divider.width).toBeCloseTo(2.8, 0);
    expect(area.width).toBeCloseTo(486.1, 0);
    expect(area.left - divider.right).toBeCloseTo(0.25 * REM, 1);
    const looks = await page.evaluate(() => {
      const css = (sel: string, prop: string) => getComputedStyle(document.querySelector(sel)!).getPropertyValue(prop);
      return {
        rootSize: css('html', 'font-size'),
        rootColour: css('body', 'color'),
        background: css('.background-gradient', 'background-image'),
        bars: css('.frame-header', 'background-image'),
        footerZ: css('.frame-footer', 'z-index'),
        headerText: [css('.header-text', 'font-size'), css('.header-text', 'font-weight'), css('.header-text', 'color')],
      };
    });
    expect(looks).toEqual({
      rootSize: '11px',
      rootColour: 'rgb(246, 246, 246)',
      background: 'linear-gradient(45deg, rgb(185, 28, 28), rgb(128, 12, 12))',
      bars: 'linear-gradient(45deg, rgb(47, 64, 68), rgb(15, 16, 28))',
      footerZ: '2',
      headerText: ['16.5px', '700', 'rgb(255, 255, 255)'],
    });
    await page.context().close();
  });

  it('marks done, current and coming steps with their dot colours', async () => {
    const page = await openWizard(harness, { should_install_driver: { ok: true, value: false } });
    await press(page, INSTALL);
    await acceptAndNext(page);
    await press(page, CONTINUE); // installing page: step 2
    const dots = await page.$$eval('.step-dot', (dots) =>
      dots.map((d) => [getComputedStyle(d).backgroundColor, getComputedStyle(d.firstElementChild!).backgroundColor, getComputedStyle(d.firstElementChild!).width]),
    );
    expect(dots).toEqual([
      ['rgb(153, 27, 27)', 'rgb(220, 38, 38)', '11px'],
      ['rgb(153, 27, 27)', 'rgb(220, 38, 38)', '11px'],
      ['rgb(248, 113, 113)', 'rgb(153, 27, 27)', '13px'],
      ['rgb(75, 85, 99)', 'rgb(156, 163, 175)', '11px'],
    ]);
    expect(await page.getByRole('img', { name: 'Tolvane Image' }).evaluate((img) => img.getBoundingClientRect().width)).toBe(80);
    await page.context().close();
  });
});

describe('walk through every page', () => {
  it('shows each page with its texts and buttons in place', async () => {
    const page = await openWizard(harness, { should_install_driver: { ok: true, value: true } });

    // 0 welcome
    expect(await header(page)).toBe(HEADERS.welcome);
    expect(await pageText(page)).toContain(text('welcome', 'title'));
    expect(await pageText(page)).toContain(text('welcome', 'upload'));
    await expectPinned(page, INSTALL, 345, 20, 18, 13.5);
    await expectHoverFace(page, INSTALL, '/1.png', '/1h.png');
    await snap(page, '0-welcome');

    // While held down a picture button shows the pressed box behind its picture.
    const install = await page.getByRole('button', { name: INSTALL }).boundingBox();
    await page.mouse.move(install!.x + 40, install!.y + 40);
    await page.mouse.down();
    expect(await page.$eval('.image-button', (el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).borderRadius]))
      .toEqual(['rgba(15, 15, 15, 0.41)', '8px']);
    await page.mouse.up();

    // 1 agreement
    expect(await header(page)).toBe(HEADERS.agreement);
    await page.waitForFunction(() => document.querySelectorAll('.agreement-box p').length > 0);
    const agreement = await page.$eval('.agreement-box', (el) => ({
      paragraphs: el.querySelectorAll('p').length,
      breaks: el.querySelectorAll('p + br').length,
      items: el.querySelectorAll('ul > li').length,
      scrolls: el.scrollHeight > el.clientHeight && getComputedStyle(el).overflowY === 'auto',
      title: el.querySelector('p > b')?.textContent,
    }));
    expect(agreement).toEqual({ paragraphs: 61, breaks: 61, items: 9, scrolls: true, title: 'TOLVANE END-USER LICENSE AGREEMENT' });
    const clip = await box(page, '.next-clip');
    expect([clip.left, HEIGHT - clip.bottom, clip.height]).toEqual([340, 2, 11.5 * REM]);
    const next = await page.getByRole('button', { name: NEXT }).boundingBox();
    expect(next!.height).toBeCloseTo(13.5 * REM, 1);
    // The lowest 2 rem of the button are clipped away: a point there is not the button.
    const hits = await page.evaluate(
      ([x, inside, below]) => [inside, below].map((y) => (document.elementFromPoint(x, y) as HTMLElement)?.getAttribute('aria-label')),
      [clip.left + 60, clip.bottom - 2, clip.bottom + 1] as const,
    );
    expect(hits).toEqual([NEXT, null]);
    await expectHoverFace(page, NEXT, '/2.png', '/2h.png');
    await snap(page, '1-agreement');

    // 2 ready (the fake host says a driver is needed)
    await acceptAndNext(page);
    await page.waitForFunction((expected) => document.querySelector('.header-text')!.textContent === expected, HEADERS.ready);
    expect(await pageText(page)).toContain(text('ready', 'ready') + text('ready', 'begin'));
    await expectPinned(page, INSTALL, 345, 20, 18, 16);
    await expectHoverFace(page, INSTALL, '/3.png', '/3h.png');
    await snap(page, '2-ready');

    // 3 driver success
    await press(page, INSTALL);
    await page.waitForFunction((expected) => document.querySelector('.header-text')!.textContent === expected, HEADERS.installing);
    expect(await page.$eval('.driver-title', (el) => el.textContent)).toBe(text('driver-success', 'title'));
    await expectPinned(page, CONTINUE, 340, 10, 18, 16);
    await expectHoverFace(page, CONTINUE, '/4.png', '/4h.png');
    await snap(page, '3-driver-success');

    // 4 installing
    await press(page, CONTINUE);
    expect(await header(page)).toBe(HEADERS.installing);
    expect(await invokedNames(page)).toEqual([
      'page_pace_percent',
      'carries_stand_in_images',
      'should_install_driver',
      'install_esp_driver',
      'install_firmware',
    ]);
    expect((await requests(page)).filter((r) => r.kind === 'invoke').map((r) => r.args)).toEqual([{}, {}, {}, {}, {}]);
    expect(await page.textContent('.progress-message')).toBe(text('installing', 'message'));
    await snap(page, '4-installing-start');
    await progress(page, 3, MESSAGES[3]);
    await page.clock.runFor(29 * 200);
    await snap(page, '4-installing-29');
    const bar = page.getByRole('progressbar');
    expect(await bar.getAttribute('aria-valuenow')).toBe('29');
    expect(await bar.textContent()).toBe('29%');
    const track = await box(page, '.progress-track');
    const fill = await box(page, '.progress-fill');
    expect(fill.width / track.width).toBeCloseTo(0.29, 2);
    await progress(page, 5, MESSAGES[5]);
    await page.clock.runFor(58 * 200);
    await progress(page, 6, MESSAGES[6]);
    await page.clock.runFor(13 * 200);

    // 5 upload complete
    expect(await pageText(page)).toContain(text('upload-complete', 'done') + text('upload-complete', 'reboot'));
    expect(await header(page)).toBe(HEADERS.installing);
    await expectPinned(page, CONTINUE, 345, 10, 18, 16);
    await snap(page, '5-upload-complete');

    // 6 reboot
    await press(page, CONTINUE);
    expect(await header(page)).toBe(HEADERS.finish);
    expect(await pageText(page)).toBe(text('reboot-waiting', 'wait'));
    await snap(page, '6-reboot-waiting');
    await page.clock.runFor(2999);
    expect(await page.getByRole('button', { name: ENTER }).count()).toBe(0);
    await page.clock.runFor(1);
    expect(await pageText(page)).toBe(text('reboot-ready', 'rebooted') + text('reboot-ready', 'enter'));
    const enter = await page.getByRole('button', { name: ENTER }).boundingBox();
    expect([enter!.width, enter!.height]).toEqual([18 * REM, 18 * REM]);
    expect(enter!.y + enter!.height).toBeLessThan((await box(page, '.frame-footer')).top);
    await expectHoverFace(page, ENTER, '/5.png', '/5h.png');
    await snap(page, '6-reboot-ready');

    // 7 complete
    await press(page, ENTER);
    await page.waitForFunction((expected) => document.querySelector('.header-text')!.textContent === expected, HEADERS.complete);
    expect(await pageText(page)).toContain(text('complete', 'go') + text('complete', 'signup'));
    expect(await pageText(page)).toContain(text('complete', 'wifi'));
    const link = page.getByRole('link', { name: text('complete', 'signup') });
    expect(await link.getAttribute('target')).toBeNull();
    expect(await link.getAttribute('href')).toMatch(/^https:\/\//);
    await expectPinned(page, FINISH, 345, 20, 18, 13.5);
    await expectHoverFace(page, FINISH, '/6.png', '/6h.png');
    await snap(page, '7-complete');
    await press(page, FINISH);
    await page.waitForFunction(() => (window as any).__fake.requests.some((r: any) => r.kind === 'exit'));
    expect((await requests(page)).filter((r) => r.kind === 'exit')).toEqual([{ kind: 'exit', code: 0 }]);
    await page.context().close();
  });

  it('error pages: driver failure to page 8, installation failure to page 9, Try Again starts afresh', async () => {
    const page = await openWizard(harness, {
      should_install_driver: { ok: true, value: true },
      install_esp_driver: { ok: false, error: 'no driver' },
    });
    await press(page, INSTALL);
    await acceptAndNext(page);
    await page.waitForFunction((expected) => document.querySelector('.header-text')!.textContent === expected, HEADERS.ready);
    await press(page, INSTALL);
    await page.clock.runFor(1499);
    expect(await header(page)).toBe(HEADERS.ready);
    await page.clock.runFor(1);
    expect(await header(page)).toBe(HEADERS['driver-failed']);
    expect(await page.textContent('.error-reason')).toBe(
      text('error-driver', 'reason'),
    );
    const tryAgain = page.getByRole('button', { name: TRY_AGAIN });
    const look = await tryAgain.evaluate((el) => {
      const s = getComputedStyle(el);
      const r = el.getBoundingClientRect();
      return [s.fontSize, r.width, r.height, s.borderRadius, s.borderTopColor, s.boxShadow, s.fontFamily];
    });
    expect(look).toEqual(['33px', 198, 49.5, '18px', 'rgb(208, 39, 24)', 'rgb(138, 42, 33) 3px 4px 0px 0px', 'Arial']);
    await snap(page, '8-error-driver');

    // Back to the ready page; this time the driver installs, then the firmware fails.
    await page.evaluate(() => ((window as any).__fake.plan.install_esp_driver = { ok: true, value: null }));
    await press(page, TRY_AGAIN);
    expect(await header(page)).toBe(HEADERS.installing);
    expect(await pageText(page)).toContain(text('ready', 'ready'));
    await press(page, INSTALL);
    await page.waitForSelector('.driver-title');
    await press(page, CONTINUE);
    await progress(page, 3, MESSAGES[3]);
    await page.clock.runFor(10 * 200);
    await settle(page, 'install_firmware', { ok: false, error: "Couldn't identify the device com port" });
    await page.clock.runFor(1499);
    expect(await page.getByRole('progressbar').textContent()).toBe('17%');
    await page.clock.runFor(1);
    expect(await header(page)).toBe(HEADERS.installing);
    expect(await page.textContent('.error-reason')).toBe(text('error-firmware', 'reason'));
    await snap(page, '9-error-firmware');

    await press(page, TRY_AGAIN);
    expect(await page.textContent('.progress-message')).toBe(text('installing', 'message'));
    expect(await page.getByRole('progressbar').textContent()).toBe('0%');
    expect((await invokedNames(page)).filter((n) => n === 'install_firmware')).toHaveLength(2);
    // Messages go to the fresh page only.
    await deliver(page, 'progress-bar-message', '{"message":"Almost done...","code":"5"}');
    expect(await page.textContent('.progress-message')).toBe(MESSAGES[5]);
    await page.context().close();
  });
});

describe('accessibility', () => {
  it('names, roles and live region', async () => {
    const page = await openWizard(harness);
    expect(await page.getByRole('img', { name: 'Tolvane Image' }).count()).toBe(1);
    expect(await page.getByRole('heading', { level: 1 }).getAttribute('aria-live')).toBe('polite');
    await press(page, INSTALL);
    expect(await page.getByRole('radiogroup', { name: 'License agreement' }).count()).toBe(1);
    expect(await page.getByRole('radio').count()).toBe(2);
    await acceptAndNext(page);
    await page.waitForSelector('.driver-title');
    await press(page, CONTINUE);
    const bar = page.getByRole('progressbar', { name: text('installing', 'wait') });
    expect(await bar.getAttribute('aria-valuenow')).toBe('0');
    expect(await page.getByText(text('installing', 'message')).getAttribute('aria-live')).toBe('polite');
    expect(await page.getByRole('img', { name: 'loading' }).count()).toBe(1);
    await page.context().close();
  });

  it('reaches the installing page by keyboard alone', async () => {
    const page = await openWizard(harness);
    const focused = () => page.evaluate(() => {
      const el = document.activeElement as HTMLElement | null;
      return el?.getAttribute('aria-label') ?? (el as HTMLInputElement | null)?.value ?? el?.tagName ?? '';
    });
    async function tabTo(target: string) {
      for (let i = 0; i < 12; i++) {
        await page.keyboard.press('Tab');
        if ((await focused()) === target) return;
      }
      throw new Error(`Tab never reached ${target}`);
    }
    await tabTo(INSTALL);
    await page.keyboard.press('Enter');
    expect(await header(page)).toBe(HEADERS.agreement);
    await tabTo('false'); // the chosen radio of the group
    await page.keyboard.press('ArrowUp');
    expect(await page.getByLabel(text('agreement', 'accept')).isChecked()).toBe(true);
    await tabTo(NEXT);
    await page.keyboard.press('Space');
    await page.waitForFunction((expected) => document.querySelector('.header-text')!.textContent === expected, HEADERS.driver);
    await tabTo(CONTINUE);
    await page.keyboard.press('Enter');
    expect(await page.getByRole('progressbar').count()).toBe(1);
    expect(await invokedNames(page)).toEqual([
      'page_pace_percent',
      'carries_stand_in_images',
      'should_install_driver',
      'install_firmware',
    ]);
    await page.context().close();
  });
});

describe('focus indicator', () => {
  const outline = (page: Page, selector: string) =>
    page.$eval(selector, (el) => {
      const s = getComputedStyle(el);
      return [s.outlineStyle, s.outlineWidth, s.outlineColor];
    });
  const WHITE_LINE = ['solid', '3px', 'rgb(255, 255, 255)'];

  it('shows only while the keyboard is in use, on each page\'s main control as it appears', async () => {
    const page = await openWizard(harness);
    const focusedLabel = () =>
      page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? (document.activeElement as HTMLInputElement)?.value);
    expect(await focusedLabel()).toBe(INSTALL);
    // Focused as the page appeared, but no key has been used: drawn as ever.
    expect((await outline(page, '.image-button'))[0]).toBe('none');
    await page.keyboard.press('ArrowDown');
    expect(await outline(page, '.image-button')).toEqual(WHITE_LINE);
    // A press of the pointer hides it again, the focus staying where it is.
    const install = await page.getByRole('button', { name: INSTALL }).boundingBox();
    await page.mouse.move(install!.x + 40, install!.y + 40);
    await page.mouse.down();
    expect((await outline(page, '.image-button'))[0]).toBe('none');
    expect(await focusedLabel()).toBe(INSTALL);
    await page.mouse.up();

    await page.waitForSelector('.agreement-box');
    expect(await focusedLabel()).toBe('true');
    // After the pointer, the radio button that has the focus looks as ever.
    expect((await outline(page, 'input[value="true"]'))[0]).toBe('none');
    await page.keyboard.press('Shift+Tab');
    expect(await page.evaluate(() => document.activeElement?.classList.contains('agreement-box'))).toBe(true);
    expect(await outline(page, '.agreement-box')).toEqual(WHITE_LINE);
    const top = await page.$eval('.agreement-box', (el) => el.scrollTop);
    await page.keyboard.press('PageDown');
    await expect.poll(() => page.$eval('.agreement-box', (el) => el.scrollTop)).toBeGreaterThan(top);
    await page.keyboard.press('Tab');
    expect(await focusedLabel()).toBe('false'); // into the group on its chosen radio button
    expect(await outline(page, 'input[value="false"]')).toEqual(WHITE_LINE);
    await page.keyboard.press('Tab');
    expect(await focusedLabel()).toBe(NEXT);
    // Next is drawn through its clip, which cuts off the button's own edges.
    expect(await outline(page, '.next-clip')).toEqual(WHITE_LINE);
    await page.context().close();
  });
});

describe('small finishes', () => {
  it('every hover picture is loaded before the first hover', async () => {
    const page = await openWizard(harness);
    const hovers = ['/1h.png', '/2h.png', '/3h.png', '/4h.png', '/5h.png', '/6h.png'];
    await expect.poll(() => requestedPaths(page)).toEqual(expect.arrayContaining(hovers));
    await page.context().close();
  });

  it('Try Again keeps its border and shadow under keyboard focus; only the pointer takes the border away', async () => {
    const page = await openWizard(harness, { install_firmware: { ok: false, error: 'no board' } });
    await toInstallingPage(page);
    await page.clock.runFor(1500);
    const tryAgain = page.getByRole('button', { name: TRY_AGAIN });
    const look = () =>
      tryAgain.evaluate((el) => {
        const s = getComputedStyle(el);
        return [s.borderTopWidth, s.borderTopColor, s.boxShadow, el.matches(':focus-visible')];
      });
    await page.mouse.move(5, 5);
    await page.keyboard.press('Tab');
    for (let i = 0; i < 5 && !(await look())[3]; i++) await page.keyboard.press('Tab');
    expect(await look()).toEqual(['1px', 'rgb(208, 39, 24)', 'rgb(138, 42, 33) 3px 4px 0px 0px', true]);
    await tryAgain.hover();
    expect([(await look())[0], (await look())[2]]).toEqual(['0px', 'rgb(138, 42, 33) 3px 4px 0px 0px']);
    await page.context().close();
  });

  it('the reboot page announces "Tolvane Rebooted." in the live region it opened with', async () => {
    const page = await openWizard(harness);
    await toInstallingPage(page);
    await progress(page, 7, MESSAGES[7]);
    await page.clock.runFor(100 * 200);
    await press(page, CONTINUE);
    const status = page.getByText(text('reboot-waiting', 'wait'));
    expect(await status.getAttribute('aria-live')).toBe('polite');
    const region = await status.elementHandle();
    await page.clock.runFor(3000);
    expect(await region!.evaluate((el) => [el.isConnected, el.textContent, el.getAttribute('aria-live')])).toEqual([
      true,
      text('reboot-ready', 'rebooted'),
      'polite',
    ]);
    await page.context().close();
  });
});
