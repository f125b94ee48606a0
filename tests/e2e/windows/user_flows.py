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
ROW_STATUSES = ("Выполняется", "Принято", "Вставлено", "Отправлено", "Ошибка")
# How the history shows the control characters of a code.
VISIBLE_CONTROLS = {"\t": "<TAB>", "\n": "<LF>", "\r": "<CR>", "\x1c": "<FS>", "\x1d": "<GS>", "\x1e": "<RS>",
                    "\x1f": "<US>"}
# The connection status screens: connecting, waiting for the next automatic attempt, attempts exhausted.
CONNECTING = "Подключаемся к серверу"
RETRY_PENDING = "Не удалось подключиться"
UNREACHABLE = "Сервер недоступен"


def visible_code(code):
    return "".join(VISIBLE_CONTROLS.get(c, c) for c in code)


def wait_until(installation, probe, what, timeout=WAIT_TIMEOUT):
    """Polls the window's controls until `probe(controls)` gives something true, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        controls = installation.controls()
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
    receiver.wait("Что делать после получения?")


def mode_selected(receiver, title):
    """Waits until the mode card `title` shows as selected."""
    wait_until(receiver, lambda controls: any(c["name"] == title and "checked" in c["states"] for c in controls),
               f"the mode card {title} selected")


def choose_mode(receiver, title):
    receiver.click(title, role="push button")
    mode_selected(receiver, title)


def choose_serial_port(receiver, device):
    receiver.click("Последовательный порт", role="combo box")
    receiver.click(device, role="menu item")
    receiver.wait("UTF-8 + CRLF, 9600 8N1")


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
    def top(controls):
        rows = received_rows(controls)
        return rows and rows[0].get("code") == code and rows[0].get("status") == status and rows[0]
    return wait_until(receiver, top, f"the row {code!r} reading {status}")


def entry_count(receiver):
    """The number beside "Принятые QR-коды"."""
    texts = receiver.texts()
    return int(texts[texts.index("Принятые QR-коды") + 1])


# The sender.
def choose_receiver(sender, uid):
    """On the target screen: the UID typed, then "Продолжить" to the scanner screen."""
    replace_field_text(sender, "UID получателя", uid)
    sender.click("Продолжить")
    sender.wait_for_text(lambda text: text == "UID получателя: " + uid)


def history_rows(controls):
    """The rows of the history card on screen, top first: the code as shown and the status word."""
    rows = []
    for before, control in zip(controls, controls[1:]):
        match = HISTORY_STATUS.match(control["name"])
        if match and before["role"] == "label":
            rows.append({"code": before["name"], "status": match.group(1), "y": control["extents"][1]})
    return sorted(rows, key=lambda row: row["y"])


def send_code(sender, code):
    """Enters the code and presses "Отправить"; waits until the attempt heads the history and the button
    is back. The history row of the attempt."""
    replace_field_text(sender, "Данные кода", code)
    sender.click("Отправить", role="push button")
    return wait_for_attempt(sender, code)


def wait_for_attempt(sender, code, timeout=WAIT_TIMEOUT):
    shown = visible_code(code)

    def recorded(controls):
        rows = history_rows(controls)
        return rows and rows[0]["code"] == shown and has(controls, "Отправить", "push button") and rows[0]
    return wait_until(sender, recorded, f"the attempt of {shown!r} in the history", timeout)


def stored_history(sender):
    """The history as stored in the sender's preferences, newest first."""
    text = sender.preferences().get("sender_sent_code_history_v1", "")
    return json.loads(text) if text else []
