"""Two real installations, each a quill_post window of its own, driven through their windows as a user
drives them, through the real relay: a receiver that shows its UID and outputs what arrives (nothing, a
paste into the focused program, a serial device, the 1С component's REST endpoint), and a sender that
sends codes to it. The tests run in order and build on each other's state, as one user session would."""
import json
import unittest

import user_flows as flows
from receiver_outputs import PASTE_TARGET, SerialStandIn, serial_environment
from stand import set_up_stand


class TwoWindowsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        set_up_stand(cls, serial_environment())

    def assert_every_control_named(self, installation, where):
        self.assertEqual(flows.unnamed_controls(installation), [],
                         f"{installation.name}, {where}: interactive controls without a name")

    def send(self, code):
        """Sends from the sender's scanner screen; the attempt must be delivered."""
        row = flows.send_code(self.sender, code)
        self.assertEqual(row["status"], "Доставлено", f"the attempt of {code!r}")

    def test_01_receiver_shows_its_uid_and_sender_opens_source(self):
        receiver_uid = flows.footer_uid(self.receiver)
        self.assert_every_control_named(self.receiver, "start screen")
        # A screen reader's "Press" works as a click does.
        self.receiver.press("Приемник")
        shown = self.receiver.wait_for_text(lambda text: text.startswith("UID: "))
        self.assertEqual(shown, "UID: " + receiver_uid)
        self.assert_every_control_named(self.receiver, "UID screen")

        sender_uid = flows.footer_uid(self.sender)
        self.assertNotEqual(sender_uid, receiver_uid)
        self.sender.click("Источник")
        self.sender.wait("UID получателя", role="text")
        self.assert_every_control_named(self.sender, "target screen")

    def test_02_a_typed_code_is_delivered_and_shown_as_received(self):
        # The receiver goes on from its UID screen and keeps codes in the table only.
        receiver_uid = flows.footer_uid(self.receiver)
        flows.open_mode_screen(self.receiver)
        self.assert_every_control_named(self.receiver, "output mode screen")
        flows.choose_mode(self.receiver, "Ничего не делать")

        # The sender types the UID the receiver shows, continues, types a code and sends it.
        flows.choose_receiver(self.sender, receiver_uid)
        self.assert_every_control_named(self.sender, "scanner screen")
        flows.replace_field_text(self.sender, "Данные кода", "4600000000001")
        self.sender.click("Отправить")
        self.sender.wait("Доставлено", role="label")
        self.assertEqual(flows.wait_for_attempt(self.sender, "4600000000001")["status"], "Доставлено")
        self.assert_every_control_named(self.sender, "scanner screen with history")

        row = flows.wait_for_top_row(self.receiver, "4600000000001", "Принято")
        self.assertEqual(row["from"], flows.footer_uid(self.sender))
        self.assert_every_control_named(self.receiver, "output mode screen with a row")

    def test_03_keyboard_mode_pastes_into_the_focused_program(self):
        flows.choose_mode(self.receiver, "Клавиатура")
        self.receiver.click("Настроить передачу специальных символов")
        self.receiver.wait("Специальные символы", role="dialog")
        self.assert_every_control_named(self.receiver, "special characters dialog")
        self.receiver.click("Отмена")
        self.receiver.wait("Специальные символы", role="dialog", gone=True)

        # A program of its own in the receiver's display takes the keyboard focus, as the user switches to
        # it; the receiver's window is not touched until the code has arrived.
        target, first = self.receiver.run_helper([PASTE_TARGET], read_line=True)
        self.assertEqual(json.loads(first)["event"], "ready", "the text-field program never had the focus")
        # A GS1 code with a group separator and Cyrillic, pasted into the sender's field as a scanner's
        # clipboard would give it (a keyboard cannot type the separator).
        code = "0104600000000017\x1d21Код-Ёж"
        self.send(code)
        flows.wait_for_top_row(self.receiver, code, "Вставлено")
        state = json.loads(self.receiver.ask_helper(target, "state"))
        self.assertEqual(state["line"], code)
        self.assertEqual(state["returns"], 0, "no Enter after the code by default")
        self.receiver.end_helper(target)

    def test_04_serial_port_mode_chosen_in_the_window(self):
        serial = SerialStandIn()
        self.addCleanup(serial.close)
        if serial.device is None:
            self.skipTest(f"no serial device for the window tests: {serial.skip_reason}")
        flows.choose_mode(self.receiver, "COM-порт")
        self.receiver.wait("Выберите последовательный порт")
        self.receiver.click("Последовательный порт", role="combo box")
        self.receiver.wait(serial.device, role="menu item")
        self.assert_every_control_named(self.receiver, "serial port list")
        self.receiver.click(serial.device, role="menu item")
        self.receiver.wait("UTF-8 + CRLF, 9600 8N1")
        self.receiver.wait("Выберите последовательный порт", gone=True)

        code = "Код\x1d21 серийный"
        self.send(code)
        flows.wait_for_top_row(self.receiver, code, "Отправлено")
        expected = code.encode() + b"\r\n"
        self.assertEqual(serial.read(len(expected)), expected)

    def test_05_native_api_mode_chosen_in_the_window(self):
        flows.choose_mode(self.receiver, "1С Native API")
        flows.open_endpoint_dialog(self.receiver)
        self.assert_every_control_named(self.receiver, "1С endpoint dialog")
        # Address and port only: the path /scan is added.
        flows.save_endpoint(self.receiver, self.endpoint.url)

        codes = ["4600000000002", "0104600000000024\x1d21Партия"]
        for code in codes:
            self.send(code)
            flows.wait_for_top_row(self.receiver, code, "Отправлено")
        self.assertEqual(self.endpoint.codes(), codes)
        self.assertEqual({path for path, _ in self.endpoint.requests}, {"/scan"})

    def test_08_only_allowed_senders_refuses_until_the_sender_is_allowed(self):
        sender_uid = flows.footer_uid(self.sender)
        flows.choose_mode(self.receiver, "Клавиатура")
        target, first = self.receiver.run_helper([PASTE_TARGET], read_line=True)
        self.assertEqual(json.loads(first)["event"], "ready", "the text-field program never had the focus")
        # From here on the receiver is driven through "Press" only: the text field keeps the focus.
        flows.set_only_allowed_senders(self.receiver, True)
        self.assert_every_control_named(self.receiver, "output mode screen with the switch on")

        code = "4600000000003"
        flows.send_code(self.sender, code)
        flows.wait_for_top_row(self.receiver, code, "Отклонено")
        # The receiver answers its refusal: the sender's attempt reads "Ошибка" with the reason, not "Доставлено".
        flows.wait_until(self.sender, lambda controls: any(
            row["code"] == code and row["status"] == "Ошибка" for row in flows.history_rows(controls)),
            "the refused attempt as Ошибка")
        self.sender.wait("Отклонено получателем: источник не входит в разрешённые")
        self.assertEqual(json.loads(self.receiver.ask_helper(target, "state"))["line"], "",
                         "a refused code was typed")
        self.assert_every_control_named(self.receiver, "a refused row")

        self.receiver.press("Разрешить источник")
        flows.wait_for_top_row(self.receiver, code, "Вставлено")
        self.assertEqual(json.loads(self.receiver.ask_helper(target, "state"))["line"], code)
        self.receiver.end_helper(target)

        # The sender is in the list now, and its next code goes out at once.
        self.receiver.press("Разрешённые источники")
        self.receiver.wait("Разрешённые источники", role="dialog")
        self.receiver.wait(sender_uid)
        self.assert_every_control_named(self.receiver, "allowed senders dialog")
        self.receiver.press("Готово")
        self.receiver.wait("Разрешённые источники", role="dialog", gone=True)
        stored = json.loads(self.receiver.preferences()["receiver_allowed_senders_v1"])
        self.assertEqual(stored, [{"uid": sender_uid}])

        # Left as the later tests expect it: switch off, the 1С mode.
        flows.set_only_allowed_senders(self.receiver, False)
        flows.choose_mode(self.receiver, "1С Native API")

    def test_09_restart_keeps_both_uids_and_the_history(self):
        uids = {i.name: flows.footer_uid(i) for i in (self.receiver, self.sender)}
        history = [(row["code"], row["status"]) for row in flows.history_rows(self.sender.controls())]
        self.assertGreaterEqual(len(history), 4)
        for installation in (self.receiver, self.sender):
            installation.stop()
            installation.start()
        self.assertEqual({i.name: flows.footer_uid(i) for i in (self.receiver, self.sender)}, uids)
        # The tokens that kept the UIDs live in the keyrings, not in files.
        self.assertEqual(self.receiver.token_files() + self.sender.token_files(), [])

        # The receiver shows the same UID and comes back in the mode it was left in.
        self.assertEqual(flows.open_uid_screen(self.receiver), uids["receiver"])
        flows.open_mode_screen(self.receiver)
        flows.mode_selected(self.receiver, "1С Native API")
        self.receiver.wait(self.endpoint.url + "/scan")

        # The sender picks the receiver from its recent ones and finds its history as it was.
        self.sender.click("Источник")
        self.sender.click("Выбрать получателя " + uids["receiver"])
        self.assert_every_control_named(self.sender, "target screen with a recent receiver")
        self.sender.click("Продолжить")
        shown = flows.wait_until(self.sender, lambda controls: flows.history_rows(controls),
                                 "the history after the restart")
        self.assertEqual([(row["code"], row["status"]) for row in shown], history)


if __name__ == "__main__":
    unittest.main()
