#!/usr/bin/python3
"""Reads the launcher's screen over the desktop's accessibility bus (AT-SPI), as a screen reader or any
other client of the bus would: the sign-in form while a password is typed into it, then the screen in
one stage after another.

Usage: screen_atspi.py HOST_PROGRAM TEXTS

TEXTS is a JSON object of the screen's texts that the checks look for, by name (see STAGES below).

Runs in a D-Bus session of its own with an X server (the accessibility bus is started on demand).
HOST_PROGRAM (accessibilityhost.cpp) shows the sign-in form and types what it is told into the item
that has the focus. The checks:

- the password field is found by its name, which is its label, and its role is password text; it is
  editable, focusable, enabled, shown and has a place on the screen; focus given over the bus reaches it;
- the e-mail field beside it, given the focus over the bus, shows what was typed into it (text inputs
  other than the password field still tell their text);
- after a password is typed into the password field, neither that field's text (read in every way the
  bus offers) nor any name, description, text, value or attribute of any accessible of the program, nor
  any event it sent, holds the password or any character of it;
- then, stage by stage (the sign-in refused, then refused again for another reason, a download, its
  progress, the game ready with the side panels, Settings, the failed view, the launcher updating
  itself, the launcher too old with and without a way to update itself, the game not yet out on this
  system), the headings, texts, alerts, links, buttons, the progress bar, the check box and the panels
  are on the bus with their roles, names, states and values, the changes a screen reader speaks
  arrive as events (each refusal and the failure as an alert that shows, the second refusal too while
  the note stays shown, the progress as a new value), pressing the check box over the bus unticks it,
  and the password is still nowhere.

Every problem found is printed (never the password itself) and the exit status is 1; 0 when all hold.
"""

import json
import os
import secrets
import select
import string
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
import pyatspi  # noqa: E402
from gi.repository import Atspi, GLib  # noqa: E402

LIMIT = 120.0  # seconds for anything to happen (a program under AddressSanitizer with the bus on starts in about 30)
problems = []


def problem(text):
    problems.append(text)
    print("PROBLEM: " + text, flush=True)


def pump():
    """Delivers what has arrived from the bus (events among it)."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for(condition, what):
    """Polls `condition` until it holds, delivering the bus's messages meanwhile."""
    deadline = time.monotonic() + LIMIT
    while True:
        pump()
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise SystemExit("Gave up waiting for " + what)
        select.select([], [], [], 0.05)


class Host:
    def __init__(self, program):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.pending = b""

    def send(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def line(self):
        """The program's next line, delivering the bus's messages while waiting for it."""
        fd = self.process.stdout.fileno()
        deadline = time.monotonic() + LIMIT
        while b"\n" not in self.pending:
            pump()
            if time.monotonic() > deadline:
                raise SystemExit("The host program said nothing in time")
            ready, _, _ = select.select([fd], [], [], 0.05)
            if ready:
                chunk = os.read(fd, 4096)
                if not chunk:
                    raise SystemExit("The host program ended early (status %s)" % self.process.wait())
                self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode()

    def end(self):
        self.send("quit")
        return self.process.wait(timeout=LIMIT)


def children(accessible):
    for index in range(accessible.childCount):
        child = accessible.getChildAtIndex(index)
        if child is not None:
            yield child


def walk(accessible):
    yield accessible
    for child in children(accessible):
        yield from walk(child)


def states(accessible):
    return {pyatspi.stateToString(s) for s in accessible.getState().getStates()}


def everything_said(accessible):
    """Every text the bus tells about one accessible: (what, text) pairs."""
    said = [("name", accessible.name or ""), ("description", accessible.description or "")]
    try:
        said.append(("attributes", " ".join(accessible.getAttributes())))
    except Exception:  # not every accessible answers this
        pass
    interfaces = accessible.get_interfaces()
    if "Text" in interfaces:
        text = accessible.queryText()
        said.append(("text", text.getText(0, -1)))
    if "Value" in interfaces:
        said.append(("value", str(accessible.queryValue().currentValue)))
    return said


def whole_text_reads(field):
    """The password field's whole text as the text interface gives it."""
    text = field.queryText()
    count = max(text.characterCount, 0)
    return [("text", text.getText(0, -1)), ("text up to its length", text.getText(0, count))]


def boundary_reads(field):
    """The password field's text piece by piece, as a screen reader reads it: each character, word and
    line at, after and before every offset."""
    text = field.queryText()
    count = max(text.characterCount, 0)
    for boundary, name in (
        (pyatspi.TEXT_BOUNDARY_CHAR, "character"),
        (pyatspi.TEXT_BOUNDARY_WORD_START, "word"),
        (pyatspi.TEXT_BOUNDARY_LINE_START, "line"),
    ):
        for offset in range(count + 1):
            yield name + " at %d" % offset, lambda o=offset, b=boundary: text.getTextAtOffset(o, b)[0]
            yield name + " after %d" % offset, lambda o=offset, b=boundary: text.getTextAfterOffset(o, b)[0]
            yield name + " before %d" % offset, lambda o=offset, b=boundary: text.getTextBeforeOffset(o, b)[0]


def character_codes(field):
    """The codes the bus gives for each of the password field's characters."""
    text = field.queryText()
    return [text.getCharacterAtOffset(offset) for offset in range(max(text.characterCount, 0))]


def check_password_unsaid(application, password, when):
    for accessible in walk(application):
        for what, said in everything_said(accessible):
            if password in said:
                problem("%s, the %s of a %s (%r) holds the password" % (when, what, accessible.getRoleName(),
                                                                         accessible.name))


class Screen:
    """The program's accessibles as they stand in one stage."""

    def __init__(self, application, stage):
        self.application = application
        self.stage = stage

    def all_shown(self, role, name, within=None):
        return [a for a in walk(within or self.application)
                if a.getRole() == role and a.name == name and "showing" in states(a)]

    def shown(self, role, name, within=None):
        """The one shown accessible of `role` named `name` (inside `within` when given), or None with a
        problem reported."""
        found = self.all_shown(role, name, within)
        if len(found) != 1:
            problem("%s: %d shown %s named %r" % (self.stage, len(found), Atspi.role_get_name(role), name))
            return None
        return found[0]

    def expect_none(self, role, name):
        found = self.all_shown(role, name)
        if found:
            problem("%s: %d shown %s named %r" % (self.stage, len(found), Atspi.role_get_name(role), name))

    def expect(self, role, name, has=(), lacks=(), within=None):
        accessible = self.shown(role, name, within)
        if accessible is not None:
            now = states(accessible)
            for state in has:
                if state not in now:
                    problem("%s: %r is not %s" % (self.stage, name, state))
            for state in lacks:
                if state in now:
                    problem("%s: %r is %s" % (self.stage, name, state))
        return accessible

    def expect_value(self, bar, value):
        if bar is None:
            return
        if "Value" not in bar.get_interfaces():
            problem("%s: the progress bar %r has no value" % (self.stage, bar.name))
            return
        read = bar.queryValue()
        if (read.minimumValue, read.maximumValue) != (0.0, 1.0) or abs(read.currentValue - value) > 1e-6:
            problem("%s: the progress bar %r goes from %s to %s and stands at %s, not 0 to 1 at %s" % (
                self.stage, bar.name, read.minimumValue, read.maximumValue, read.currentValue, value))


ENABLED = ("enabled", "sensitive")


def arrived(events, kinds, role, name):
    return any(t in kinds and r == role and n == name for t, _, r, n in events)


def expect_announced(screen, events, name):
    """An alert named `name` is shown and was announced as one that shows, under that name."""
    alert = screen.expect(pyatspi.ROLE_ALERT, name)
    if alert is not None and not arrived(events, ("object:state-changed:showing",), pyatspi.ROLE_ALERT, name):
        problem("%s: the alert's showing was not announced" % screen.stage)


def refused(screen, texts, events):
    screen.expect(pyatspi.ROLE_HEADING, texts["logIn"])
    expect_announced(screen, events, texts["refusal"])
    screen.expect(pyatspi.ROLE_LABEL, texts["newHere"])
    screen.expect(pyatspi.ROLE_LINK, texts["createAnAccount"], has=ENABLED)
    screen.expect(pyatspi.ROLE_PUSH_BUTTON, texts["logIn"], has=ENABLED)


def refused_again(screen, texts, events):
    # The note stays shown: only the announcement tells a screen reader of the new refusal (Qt itself
    # sends the change of name alone, which it does not speak as an alert).
    expect_announced(screen, events, texts["refusalAgain"])
    if not arrived(events, ("object:property-change:accessible-name",), pyatspi.ROLE_ALERT, texts["refusalAgain"]):
        problem("refusedAgain: the alert's new text was not sent")


def installing(screen, texts, events):
    screen.expect(pyatspi.ROLE_HEADING, texts["gettingTheGameReady"])
    screen.expect(pyatspi.ROLE_LABEL, texts["downloadingBefore"])
    screen.expect_value(screen.expect(pyatspi.ROLE_PROGRESS_BAR, texts["downloadingBefore"]), 1.4 / 52.5)
    screen.expect(pyatspi.ROLE_LABEL, texts["filesBefore"])
    screen.expect(pyatspi.ROLE_PUSH_BUTTON, texts["play"], lacks=ENABLED)
    screen.expect(pyatspi.ROLE_LINK, texts["settings"], lacks=ENABLED)
    screen.expect(pyatspi.ROLE_LINK, texts["logOut"], lacks=ENABLED)


def progressed(screen, texts, events):
    screen.expect(pyatspi.ROLE_LABEL, texts["downloadingAfter"])
    screen.expect_value(screen.expect(pyatspi.ROLE_PROGRESS_BAR, texts["downloadingAfter"]), 0.5)
    if not arrived(events, ("object:property-change:accessible-value", "object:value-changed"),
                   pyatspi.ROLE_PROGRESS_BAR, texts["downloadingAfter"]):
        problem("progressed: the progress bar's new value was not announced")
    if not arrived(events, ("object:property-change:accessible-name",), pyatspi.ROLE_LABEL,
                   texts["downloadingAfter"]):
        problem("progressed: the download's new text was not announced")


def ready(screen, texts, events):
    screen.expect(pyatspi.ROLE_HEADING, texts["readyToPlay"])
    screen.expect(pyatspi.ROLE_LABEL, texts["upToDate"])
    screen.expect(pyatspi.ROLE_PUSH_BUTTON, texts["play"], has=ENABLED)
    for name in ("inviteCode", "invitesLeft", "loggedInAs", "worldStatus"):
        screen.expect(pyatspi.ROLE_LABEL, texts[name])
    screen.expect(pyatspi.ROLE_LINK, texts["settings"], has=ENABLED)
    screen.expect(pyatspi.ROLE_LINK, texts["logOut"], has=ENABLED)
    characters = screen.expect(pyatspi.ROLE_PANEL, texts["yourCharacters"])
    if characters is not None:
        for name in ("characterName", "characterLine", "online"):
            screen.expect(pyatspi.ROLE_LABEL, texts[name], within=characters)
    friends = screen.expect(pyatspi.ROLE_PANEL, texts["friends"])
    if friends is not None:
        for name in ("friendsOnline", "friendName"):
            screen.expect(pyatspi.ROLE_LABEL, texts[name], within=friends)


def settings(screen, texts, events):
    screen.expect(pyatspi.ROLE_HEADING, texts["settings"])
    screen.expect(pyatspi.ROLE_LINK, texts["openTheGameFolder"], has=ENABLED)
    box = screen.expect(pyatspi.ROLE_CHECK_BOX, texts["downloadSeveralFiles"], has=ENABLED + ("checked",))
    if box is None:
        return
    if box.description != texts["downloadSeveralFilesHint"]:
        problem("settings: the check box's description is %r" % box.description)
    action = box.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Toggle" not in names and "toggle" not in names:
        problem("settings: the check box offers %s, not toggling" % names)
        return
    action.doAction(names.index("Toggle" if "Toggle" in names else "toggle"))
    wait_for(lambda: "checked" not in states(box), "the check box to be unticked")


def failed(screen, texts, events):
    screen.expect(pyatspi.ROLE_HEADING, texts["cannotConnect"])
    expect_announced(screen, events, texts["corrupt"])
    screen.expect(pyatspi.ROLE_PUSH_BUTTON, texts["tryAgain"], has=ENABLED)


def updating_launcher(screen, texts, events):
    screen.expect(pyatspi.ROLE_HEADING, texts["updatingTheLauncher"])
    screen.expect(pyatspi.ROLE_LABEL, texts["downloadingLauncher"])
    screen.expect_value(screen.expect(pyatspi.ROLE_PROGRESS_BAR, texts["downloadingLauncher"]), 10 / 21)
    screen.expect(pyatspi.ROLE_LABEL, texts["filesLauncher"])
    screen.expect(pyatspi.ROLE_LABEL, texts["launcherRestartsItself"])


def too_old(screen, texts, events):
    screen.expect(pyatspi.ROLE_HEADING, texts["updateNeeded"])
    screen.expect(pyatspi.ROLE_LABEL, texts["tooOldUpdateIt"])
    screen.expect(pyatspi.ROLE_PUSH_BUTTON, texts["updateNow"], has=ENABLED)


def too_old_stuck(screen, texts, events):
    screen.expect(pyatspi.ROLE_HEADING, texts["updateNeeded"])
    screen.expect(pyatspi.ROLE_LABEL, texts["tooOldCannotUpdateItself"])
    screen.expect_none(pyatspi.ROLE_PUSH_BUTTON, texts["updateNow"])


def not_yet_here(screen, texts, events):
    screen.expect(pyatspi.ROLE_HEADING, texts["notReadyOnThisSystem"])
    for name in ("notReadyOnThisSystemNote", "loggedInAs"):
        screen.expect(pyatspi.ROLE_LABEL, texts[name])
    screen.expect(pyatspi.ROLE_LINK, texts["settings"], has=ENABLED)
    screen.expect(pyatspi.ROLE_LINK, texts["logOut"], has=ENABLED)


STAGES = [("refused", refused), ("refusedAgain", refused_again), ("installing", installing),
          ("progressed", progressed), ("ready", ready), ("settings", settings), ("failed", failed),
          ("updatingLauncher", updating_launcher), ("tooOld", too_old), ("tooOldStuck", too_old_stuck),
          ("notYetHere", not_yet_here)]


def shown_headings(application):
    return {a.name for a in walk(application) if a.getRole() == pyatspi.ROLE_HEADING and "showing" in states(a)}


def check_stage_change_said(application, stage, events, before):
    """A view that another replaced is told to the bus: each heading shown now that was not shown in the
    stage before arrived as an accessible that shows (or took its new name). Gives the headings shown."""
    shown = shown_headings(application)
    for name in sorted(shown - before):
        if not arrived(events, ("object:state-changed:showing", "object:property-change:accessible-name"),
                       pyatspi.ROLE_HEADING, name):
            problem("%s: the heading %r came without an event that tells it" % (stage, name))
    return shown


def give_focus(field, what):
    if not field.queryComponent().grabFocus():
        problem(what + ": the bus's focus request was refused")
    wait_for(lambda: "focused" in states(field), what + " to have the focus")


def main():
    program, texts = sys.argv[1], json.loads(sys.argv[2])
    # A program that stops answering is a finding, not a reason to wait the library's 25 seconds.
    Atspi.set_timeout(5000, 15000)
    events = []

    def on_event(event):
        data = event.any_data
        try:
            source = (event.source.getRole(), event.source.name)
        except Exception:  # gone by the time the event is read
            source = (None, None)
        events.append((event.type, data if isinstance(data, str) else None) + source)

    event_types = [
        "object:text-changed",
        "object:text-caret-moved",
        "object:text-selection-changed",
        "object:text-attributes-changed",
        "object:property-change",
        "object:state-changed",
        "object:children-changed",
        "object:value-changed",
        "object:visible-data-changed",
        "object:attributes-changed",
        "window:",
        "focus:",
    ]
    pyatspi.Registry.registerEventListener(on_event, *event_types)

    host = Host(program)
    try:
        return check(host, texts, events)
    finally:
        if host.process.poll() is None:
            host.process.kill()


def check(host, texts, events):
    password_label, email_label = texts["password"], texts["email"]
    # Only letters and figures that the keyboard types as themselves; long enough that no other text
    # of the screen holds it by chance.
    password = "".join(secrets.choice(string.ascii_lowercase + string.digits) for _ in range(14))
    email = "reader@example.com"
    if host.line() != "form":
        raise SystemExit("The host program did not show the sign-in form")

    def find_application():
        desktop = pyatspi.Registry.getDesktop(0)
        for application in children(desktop):
            if application.get_process_id() == host.process.pid:
                return application
        return None

    application = wait_for(find_application, "the program on the accessibility bus")
    text_roles = (pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT)
    fields = [a for a in walk(application) if a.getRole() in text_roles and "showing" in states(a)]

    by_name = [a for a in fields if a.name == password_label]
    if len(by_name) != 1:
        problem("%d shown text fields are named %r (%s)" % (len(by_name), password_label,
                                                            [(f.getRoleName(), f.name) for f in fields]))
    # Without its name, the password field is still looked at: the one field that hides what it holds.
    candidates = by_name or [a for a in fields if a.getRole() == pyatspi.ROLE_PASSWORD_TEXT]
    if not candidates:
        raise SystemExit("No password field at all")
    field = candidates[0]
    if field.getRole() != pyatspi.ROLE_PASSWORD_TEXT:
        problem("the password field's role is %r, not password text" % field.getRoleName())
    missing = {"editable", "focusable", "enabled", "sensitive", "showing", "visible"} - states(field)
    if missing:
        problem("the password field lacks the states %s" % sorted(missing))
    extents = field.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    window = application.getChildAtIndex(0).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    inside = (extents.width > 0 and extents.height > 0 and extents.x >= window.x and extents.y >= window.y
              and extents.x + extents.width <= window.x + window.width
              and extents.y + extents.height <= window.y + window.height)
    if not inside:
        problem("the password field's place %s is not inside the window's %s" % (extents, window))

    email_fields = [a for a in fields if a.name == email_label]
    if len(email_fields) != 1:
        raise SystemExit("No single e-mail field named %r" % email_label)
    give_focus(email_fields[0], "the e-mail field")
    host.send("type")
    host.send(email)
    if host.line() != "typed email":
        problem("typing into the e-mail field did not reach it")
    if email_fields[0].queryText().getText(0, -1) != email:
        problem("the e-mail field does not tell what was typed into it")

    give_focus(field, "the password field")
    host.send("type")
    host.send(password)
    if host.line() != "typed password":
        problem("typing into the password field did not reach it")
    # Signals and answers from the program keep their order: once this answer is here, so is every
    # event it sent while the keys were typed.
    states(field)
    pump()

    for what, said in whole_text_reads(field):
        if set(said) & set(password):
            problem("the password field's %s shows some of the password's characters" % what)
    codes = {ord(c) for c in password}
    if any(code in codes for code in character_codes(field)):
        problem("the password field's character codes are some of the password's")
    check_password_unsaid(application, password, "with the password typed")
    focus_events = [t for t, *_ in events if t.startswith("focus") or t == "object:state-changed:focused"]
    if not focus_events:
        problem("no focus event came from the program: the event check saw nothing")
    for event_type, data, *_ in events:
        if data is None:
            continue
        if password in data or (event_type.startswith("object:text-changed") and set(data) & set(password)):
            problem("a %s event carries the password or some of its characters" % event_type)
    # Last, as the program may stop answering here.
    showing = []
    stuck = False
    for what, read in boundary_reads(field):
        try:
            said = read()
        except GLib.Error as error:
            problem("the password field gave no answer for the %s (%s)" % (what, error.message))
            stuck = True
            break
        if set(said) & set(password):
            showing.append(what)
    if showing:
        problem("%d reads of the password field piece by piece show some of the password's characters "
                "(%s, ...)" % (len(showing), ", ".join(showing[:3])))
    if stuck:
        return 1

    headings = shown_headings(application)
    for stage, checks in STAGES:
        events.clear()
        host.send("stage " + stage)
        if host.line() != "stage " + stage:
            raise SystemExit("The host program could not show the stage " + stage)
        states(application)  # every event sent while the stage came is here once this answers
        pump()
        checks(Screen(application, stage), texts, events)
        check_password_unsaid(application, password, "in the stage " + stage)
        headings = check_stage_change_said(application, stage, events, headings)

    status = host.end()
    if status != 0:
        problem("the host program ended with status %d" % status)
    print("%d events seen; %s" % (len(events), "all checks hold" if not problems else
                                  "%d problems" % len(problems)), flush=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
