"""The wizard's texts as the tests expect them: the one table every test of
the pages reads (pages/tests/texts.json, whose path CTest gives in
TOLVANE_PAGE_TEXTS).

    HEADERS["finish"]                   # "Finish Setup"
    text("reboot-ready", "rebooted")    # "Tolvane Rebooted."
    button("error-firmware")            # "Try Again"
"""

import json
import os

with open(os.environ["TOLVANE_PAGE_TEXTS"]) as table_file:
    TABLE = json.load(table_file)

HEADERS = TABLE["headers"]


def header(page):
    """The header `page` shows, or None where it keeps the one of the page before it."""
    name = TABLE["pages"][page]["header"]
    return HEADERS[name] if name else None


def text(page, id):
    return next(entry["text"] for entry in TABLE["pages"][page]["texts"] if entry["id"] == id)


def texts(page):
    """The fixed texts of `page` that are not its buttons, as read from the
    page (without the spaces around them)."""
    buttons = TABLE["pages"][page]["buttons"]
    return [entry["text"].strip() for entry in TABLE["pages"][page]["texts"]
            if "text" in entry and not entry.get("message") and entry["text"] not in buttons]


def button(page, index=0):
    """The button of `page` that goes on, or its `index`th; None where it has none."""
    buttons = TABLE["pages"][page]["buttons"]
    return buttons[index] if index < len(buttons) else None
