"""What a user does in a Quillpost window, step by step, and what they read off it afterwards. Every step
clicks, types or pastes as a user would and then waits for the window to show its effect."""
import json
import re
import time

from quill_session import WAIT_TIMEOUT, DriverError

UID_PATTERN = re.compile(r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")
INTERACTIVE_ROLES = {"push button", "toggle button", "check box", "radio button", "combo box", "text",
                     "slider", "spin button", "menu item", "page tab", "link", "list item"}
HISTORY_STATUS = re.compile(r"^(Доставлено|Ошибка) · \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d$")
ROW_STATUSES = ("Выполняется", "Принято", "Вставлено", "Отправлено", "Ошибка", "Отклонено")
ONLY_ALLOWED_SENDERS = "Принимать коды только от разрешённых источников"
# How the sender's history and the receiver's table show the control characters of a code.
VISIBLE_CONTROLS = {"\t": "<TAB>", "\n": "<LF>", "\r": "<CR>", "\x1c": "<FS>", "\x1d": "<GS>", "\x1e": "<RS>",
                    "\x1f": "<US>"}
# The connection status screens: connecting, waiting for the next automatic attempt, attempts exhausted.
CONNECTING = "Подключаемся к серверу"
RETRY_PENDING = "Не удалось подключиться"
UNREACHABLE = "Сервер недоступен"


def visible_code(code):
    return "".join(VISIBLE_CONTROLS.get(c, c) for c in code)


# What a poll reads of each control: enough for every probe here, and quick.
POLLED = ["role", "name", "text", "extents"]


def wait_until(installation, probe, what, timeout=WAIT_TIMEOUT, fields=POLLED):
    """Polls the window's controls until `probe(controls)` gives something true, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        controls = installation.controls(fields)
        value = probe(controls)
        if value:
            return value
        if time.monotonic() > deadline:
            shown = [f"{c['role']}: {c['text']}" for c in controls if c.get("text")]
            raise DriverError(f"{installation.name}: {what} did not show within {timeout} s; showing: {shown}")
        time.sleep(0.1)


def has(controls, name, role=None):
    return any(c["name"] == name and (role is None or c["role"] == role) for c in controls)


def unnamed_controls(installation):
    return [c for c in installation.controls() if c["role"] in INTERACTIVE_ROLES and not c["name"].strip()]


def footer_uid(installation):
    """The UID the installation shows in its footer once connected."""
    footer = installation.wait_for_text(lambda text: text.startswith("UUID: ") and UID_PATTERN.search(text))
    return UID_PATTERN.search(footer).group(0)


def replace_field_text(installation, field, text):
    """Puts `text` into a text field in place of what it held: typed where a keyboard can type it, pasted
    where it holds control characters or letters outside the keyboard layout."""
    installation.click(field, role="text")
    installation.key("ctrl+a")
    if text.isascii() and text.isprintable():
        installation.type(text)
    else:
        installation.paste(text)


# The receiver.
def open_uid_screen(receiver):
    """From the start screen: "Приемник". The UID the screen shows."""
    receiver.click("Приемник")
    shown = receiver.wait_for_text(lambda text: text.startswith("UID: "))
    return shown[len("UID: "):]


def open_mode_screen(receiver):
    receiver.click("Продолжить")
    receiver.wait("Принятые QR-коды")


def unfold_settings(receiver):
    """Opens the settings card where it shows only the chosen mode (a working mode was stored)."""
    folded = wait_until(receiver, lambda controls: "folded" if has(controls, "Изменить", "push button")
                        else "open" if has(controls, "Что делать после получения?") else None,
                        "the settings card")
    if folded == "folded":
        receiver.click("Изменить", role="push button")
        receiver.wait("Что делать после получения?")


def mode_selected(receiver, title):
    """Waits until the mode card `title` shows as selected."""
    unfold_settings(receiver)
    wait_until(receiver, lambda controls: any(c["name"] == title and "checked" in c["states"] for c in controls),
               f"the mode card {title} selected", fields=POLLED + ["states"])


def choose_mode(receiver, title):
    unfold_settings(receiver)
    receiver.click(title, role="push button")
    mode_selected(receiver, title)


def set_only_allowed_senders(receiver, on):
    """Turns the switch through its "Press" action, as a screen reader does, so the window takes no focus
    from the program a code would be typed into."""
    def checked(controls):
        states = [c["states"] for c in controls if c["name"] == ONLY_ALLOWED_SENDERS]
        return states and ("checked" in states[0]) == on
    if not checked(receiver.controls(POLLED + ["states"])):
        receiver.press(ONLY_ALLOWED_SENDERS)
    wait_until(receiver, checked, f"the switch {'on' if on else 'off'}", fields=POLLED + ["states"])


def open_endpoint_dialog(receiver):
    receiver.click("REST endpoint 1С Native API", role="list item")
    receiver.wait("REST endpoint", role="text")


def save_endpoint(receiver, url):
    """In the open endpoint dialog; the row then shows the address with /scan added."""
    replace_field_text(receiver, "REST endpoint", url)
    receiver.click("Сохранить")
    receiver.wait("1С Native API", role="dialog", gone=True)
    receiver.wait(url + "/scan")


def received_rows(controls):
    """The rows of the received codes table on screen, top first: from, code and status."""
    rows = []
    for at, control in enumerate(controls):
        if control["role"] == "text" and control["name"] == "От кого" and at + 1 < len(controls):
            # The cell after the sender's is the code, read out as itself.
            rows.append({"from": control["text"], "code": controls[at + 1]["name"], "y": control["extents"][1]})
        elif rows and control["name"] in ROW_STATUSES and "status" not in rows[-1]:
            rows[-1]["status"] = control["name"]
    return sorted(rows, key=lambda row: row["y"])


def wait_for_top_row(receiver, code, status):
    """Waits until the newest row of the table holds `code` with `status`; returns it."""
    shown = visible_code(code)

    def top(controls):
        rows = received_rows(controls)
        return rows and rows[0].get("code") == shown and rows[0].get("status") == status and rows[0]
    return wait_until(receiver, top, f"the row {code!r} reading {status}")


def entry_count(controls):
    """The number beside "Принятые QR-коды"."""
    labels = [c["name"] for c in controls if c["role"] == "label"]
    return int(labels[labels.index("Принятые QR-коды") + 1])


# The sender.
def choose_receiver(sender, uid):
    """On the target screen: the UID typed, then "Продолжить" to the scanner screen."""
    replace_field_text(sender, "UID получателя", uid)
    sender.click("Продолжить")
    sender.wait_for_text(lambda text: text == "UID получателя: " + uid)


def history_rows(controls):
    """The rows of the history card on screen, top first (in the card's order where the controls come
    without their extents): the code as shown and the status word."""
    rows = []
    for before, control in zip(controls, controls[1:]):
        match = HISTORY_STATUS.match(control["name"])
        if match and before["role"] == "label":
            y = control["extents"][1] if "extents" in control else len(rows)
            rows.append({"code": before["name"], "status": match.group(1), "y": y})
    return sorted(rows, key=lambda row: row["y"])


def send_code(sender, code):
    """Enters the code and presses "Отправить"; waits until the attempt is in the history and the button
    is back. The history row of the attempt."""
    replace_field_text(sender, "Данные кода", code)
    sender.click("Отправить", role="push button")
    return wait_for_attempt(sender, code)


def wait_for_attempt(sender, code, timeout=WAIT_TIMEOUT):
    """Every code is sent once, so its row marks the end of its attempt (recorded before the button
    comes back). The row of the attempt."""
    shown = visible_code(code)
    sender.wait(shown, role="label", timeout=timeout)
    sender.wait("Отправить", role="push button", timeout=timeout)
    rows = [row for row in history_rows(sender.controls(["role", "name"])) if row["code"] == shown]
    if not rows:
        raise DriverError(f"{sender.name}: {shown!r} is shown, but not as a history row")
    return rows[0]


def stored_history(sender):
    """The history as stored in the sender's preferences, newest first."""
    text = sender.preferences().get("sender_sent_code_history_v1", "")
    return json.loads(text) if text else []


def wait_for_stored(sender, codes, timeout=WAIT_TIMEOUT):
    """Waits until every code has its entry in the stored history; the stored history then."""
    deadline = time.monotonic() + timeout
    while True:
        stored = stored_history(sender)
        missing = set(codes) - {entry["value"] for entry in stored}
        if not missing:
            return stored
        if time.monotonic() > deadline:
            raise DriverError(f"{sender.name}: attempts missing from the stored history: {sorted(missing)}")
        time.sleep(0.2)


# Both.
def wait_for_connection_lost(installation):
    """The connection status screen, after the relay went away."""
    wait_until(installation, lambda controls: has(controls, CONNECTING) or has(controls, RETRY_PENDING),
               "the connection status screen")


def wait_for_reconnected(installation, shown_when_connected):
    """Back on its screen, within the automatic attempts of one cycle: the screen that says every
    attempt failed (and waits for the user) fails this at once."""
    def back(controls):
        if has(controls, UNREACHABLE):
            raise DriverError(f"{installation.name}: every automatic attempt failed ({UNREACHABLE})")
        return has(controls, shown_when_connected)
    wait_until(installation, back, f"{shown_when_connected} after the relay came back")
