// The wizard's texts as the tests expect them, from the one table every test
// of the pages reads (texts.json: also the appearance walk and the wizard
// scenarios). The pages keep their own texts in their source.
import table from './texts.json';

type PageName = keyof typeof table.pages;
type Entry = { id: string; text?: string };

export const HEADERS = table.headers;
export const STEPS = table.steps;
export const MESSAGES = table.progressMessages;

/** The text `id` of `page`. */
export function text(page: PageName, id: string): string {
  const entry = (table.pages[page].texts as Entry[]).find((e) => e.id === id);
  if (entry?.text === undefined) throw new Error(`texts.json has no text ${id} on the page ${page}`);
  return entry.text;
}

/** The button of `page` that goes on, or its `index`th. */
export function button(page: PageName, index = 0): string {
  const name = (table.pages[page].buttons as string[])[index];
  if (name === undefined) throw new Error(`texts.json has no button ${index} on the page ${page}`);
  return name;
}

export const INSTALL = button('welcome');
export const NEXT = button('agreement');
export const CONTINUE = button('driver-success');
export const ENTER = button('reboot-ready');
export const FINISH = button('complete');
export const TRY_AGAIN = button('error-firmware');
export const SHOW_LOG_FOLDER = button('error-firmware', 1);
