#!/usr/bin/python3
"""End-to-end scenarios: the real trelvo program, a real X server, a real MIDI service.

Usage: scenarios.py --list                  (lines "DESK NAME")
       scenarios.py NAME --program PATH [--desk jack|pipewire|alsa] [--screenshots FOLDER]

Each scenario runs on the MIDI services its desks name: a private jackd by default, a
private PipeWire with the program started through pw-jack, or ALSA's sequencer (in
tools/alsa-guest, which has one).
"""

import argparse
import contextlib
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time

from harness import (CAPTION, MAIN_WINDOW, TIME_SCALE, AmidiDump, AseqNet, ClientLock, Jack,
                     MidiDump, Program, Scenario, ScenarioFailure, check, wait_for)
from session import SessionManager

POST = "b0 4a 7f"
PRE = "b0 4a 00"
# What the device hears for the state the switch's label shows.
SENDS = {"POST": POST, "PRE": PRE}
FLIPPED = {"PRE": "POST", "POST": "PRE"}
NO_PORT = "No Midi Out port available"
OPEN_ERROR = "Error on opening Midi Out port."
ALLOCATED = "Midi Out port already allocated"
# What the line on stderr after a message box says the user can do, after the output it names.
NOT_LISTED = (" is not listed; Trelvo opens it as soon as it is: start the program or plug in "
              "the device that offers it, or choose another output in Configure > Midi settings")
HELD = (" is held by another program; close that program (or give both programs a port of a "
        "loopback driver), then choose the output again in Configure > Midi settings")

SCENARIOS = {}


def scenario(function=None, desks=("jack",), screen="1024x768"):
    def register(function):
        function.desks = desks
        function.screen = screen
        SCENARIOS[function.__name__] = function
        return function
    return register(function) if function else register


# Steps that several scenarios share

def switch(s, name):
    """The switch, found by the state its accessible name tells."""
    return s.accessible.control(s.main_window(), "push button", name)


def press_switch(s, now, then):
    s.accessible.click(switch(s, now))
    return switch(s, then)


def exit_and_confirm(s, program, how="button", within=None):
    """Exits the way how names and presses OK in "Exit OK"; within (seconds), when given, is
    the longest the box may take to appear, and the program to end after OK."""
    window = s.main_window()
    started = time.monotonic()
    if how == "button":
        s.accessible.click(s.accessible.control(window, "push button", "Exit"))
    elif how == "menu":
        s.accessible.click(s.accessible.control(window, "menu item", "File"))
        s.accessible.click(s.accessible.control(window, "menu item", "Exit"))
    elif how == "close request":
        s.request_close(MAIN_WINDOW)
    else:
        raise ValueError(how)
    if within:
        # A window that hangs answers the accessibility bus late as well: the time is
        # measured, not only waited for.
        s.accessible.window("alert", CAPTION, within)
        took = time.monotonic() - started
        check(took <= within, f'"Exit OK" took {took:.1f} s to appear')
    s.dismiss_alert("Exit OK")
    check(program.exit_code(within or 10) == 0, "the program ended with an error")


def expect_settings(s, expected, when):
    actual = s.settings()
    check(actual == bytes(expected),
          f"Trelvo.ini {when}: {actual.hex(' ') if actual is not None else 'missing'}, "
          f"expected {bytes(expected).hex(' ')}")


def expect_events(dump, expected):
    events = dump.wait_for_events(len(expected))
    time.sleep(0.3)  # anything more that is on its way
    events = dump.events()
    check(events == expected, f"{dump.port} received {events}, expected {expected}")


def connected_to(s, receiver):
    """Whether the program's output is connected to receiver, and to nothing else."""
    return s.program_connections() == [receiver.address]


def names_file(s):
    path = s.work / "Trelvo.output"
    return path.read_bytes() if path.exists() else None


def write_names(s, text):
    (s.work / "Trelvo.output").write_bytes(text.encode() if isinstance(text, str) else text)


def expect_choice(s, settings, name, when):
    """Trelvo.ini holds settings, and Trelvo.output the same port and name."""
    expect_settings(s, settings, when)
    expected = f"{settings[0]} {name}\n" if name else f"{settings[0]}\n"
    actual = names_file(s)
    check(actual == expected.encode(), f"Trelvo.output {when}: {actual!r}, expected {expected!r}")


def expect_description(s, expected, state="PRE"):
    """The switch's accessible description, as a screen reader reads it."""
    button = s.accessible.control(s.main_window(), "push button", state)
    wait_for(lambda: button.description == expected,
             f'the switch to be described as "{expected}" (it says "{button.description}")', 5)


def start_connected(s, settings, *roles, env=None):
    """A MIDI service with a receiver per role, the program started with settings, and its
    output connected to the first receiver. Returns the program and the receivers."""
    s.start_midi()
    receivers = [s.start_dump(role) for role in roles or ("receiver",)]
    s.write_settings(settings)
    program = s.start_program(env=env)
    wait_for(lambda: connected_to(s, receivers[0]), "the output to be connected")
    return program, receivers


def open_settings(s):
    """Configure > Midi settings, with the mouse; returns the dialog and its two lists."""
    window = s.main_window()
    s.accessible.click(s.accessible.control(window, "menu item", "Configure"))
    s.accessible.click(s.accessible.control(window, "menu item", "Midi settings"))
    dialog = s.accessible.window("dialog", "Midi settings")
    ports = s.accessible.labelled(dialog, "combo box", "Midi Out")
    channels = s.accessible.labelled(dialog, "combo box", "Channel")
    return dialog, ports, channels


def choose(s, combo, key, times, expected):
    """Clicks into a list and moves its selection with the arrow key, as a person does."""
    s.accessible.click(s.accessible.find(combo, "text"))
    s.keys(*[key] * times)
    wait_for(lambda: combo.name == expected, f'the list to show "{expected}"', 5)


def dismiss_box(s, program, text, line):
    """The message box that says text is up and has been followed by line on stderr, its one
    line, as the last the program said; then OK."""
    s.accessible.window("alert", CAPTION)
    said = program.child.output().splitlines
    wait_for(lambda: said()[-1:] == [line],
             f'"{line}" to follow "{text}" (the program said {said()[-3:]})', 5)
    check(said().count(line) == 1, f'"{line}" was said {said().count(line)} times')
    s.dismiss_alert(text)


def destination(s, expected):
    """Waits for the line under the switch to read expected; returns it."""
    def probe():
        window = s.main_window()
        for node in [s.accessible.find(window, "label", expected)]:
            return node
    line = wait_for(probe, f'the line under the switch to read "{expected}" (labels: '
                    f'{s.accessible.names(s.main_window(), "label")})', 5)
    return line


def settings_closed(s):
    wait_for(lambda: all(n != "Midi settings" for _, n, _ in s.accessible.windows()),
             "the settings dialog to close")


def open_midi_input(s):
    """Configure > Midi input\u2026, with the mouse; returns the dialog."""
    window = s.main_window()
    s.accessible.click(s.accessible.control(window, "menu item", "Configure"))
    s.accessible.click(s.accessible.control(window, "menu item", "Midi input\u2026"))
    return s.accessible.window("dialog", "Midi input")


def pick(s, dialog, label, mnemonic, entry):
    """Reaches the list that label names by its mnemonic (Alt+mnemonic) and moves its selection
    to entry with the arrow keys, as a person does."""
    combo = s.accessible.labelled(dialog, "combo box", label)
    items = s.accessible.names(combo, "list item")
    check(entry in items, f'"{label}" lists {items}, not "{entry}"')
    s.keys(f"alt+{mnemonic}")
    steps = items.index(entry) - items.index(combo.name)
    if steps:
        s.keys(*["Down" if steps > 0 else "Up"] * abs(steps))
    wait_for(lambda: combo.name == entry, f'"{label}" to show "{entry}" (it shows "{combo.name}")',
             5)
    return combo


def midi_input_closed(s):
    wait_for(lambda: all(n != "Midi input" for _, n, _ in s.accessible.windows()),
             "the Midi input dialog to close")


def reading(s, sender):
    """Waits until the program's input reads sender, and a little longer: PipeWire's links
    carry some cycles after they are made."""
    wait_for(lambda: s.midi.program_reads(sender), f"Trelvo's Midi In to read {sender.port}")
    time.sleep(0.3)


def pedal_presses(s, pedal, times, first="PRE"):
    """A momentary pedal pressed times: controller 64 at 127, then at 0; the label flips at
    each press."""
    label = first
    for _ in range(times):
        pedal.send("b0 40 7f")
        label = FLIPPED[label]
        switch(s, label)
        time.sleep(0.1)
        pedal.send("b0 40 00")
        time.sleep(0.1)
    return label


def start_with_pedal(s, *roles):
    """A JACK-like service with a pedal, a receiver and a recorder per role, and the program
    started with its output connected to the receiver. Returns the program, the pedal, the
    receiver and the other recorders."""
    s.start_midi()
    receiver = s.start_recorder("receiver")
    others = [s.start_recorder(role) for role in roles]
    pedal = s.start_sender("pedal")
    s.write_settings([s.midi.index_of(receiver.address), 0x00])
    program = s.start_program()
    wait_for(lambda: connected_to(s, receiver), "the output to be connected")
    return (program, pedal, receiver, *others)


def kept_midi_input(s):
    """The midiInput group of the user's Trelvo.conf, as key: value."""
    path = s.folder / ".config" / "Trelvo" / "Trelvo.conf"
    group, kept = None, {}
    for line in (path.read_text() if path.exists() else "").splitlines():
        if line.startswith("["):
            group = line.strip("[]")
        elif group == "midiInput" and "=" in line:
            key, _, value = line.partition("=")
            kept[key] = value
    return kept


# The scenarios

@scenario
def first_start(s):
    """No file: FF 00 is written at once, nothing is opened, presses change only the label."""
    s.start_midi()
    dump = s.start_dump()
    program = s.start_program()
    window = s.main_window()
    expect_settings(s, [0xFF, 0x00], "right after start")
    check(not s.midi.program_output_open(), "an output was opened")
    names = s.accessible.names(window, "push button") + s.accessible.names(window, "label")
    check(sorted(names) == ["Exit", "Klund", "PRE", "no MIDI output \u00b7 channel 1"],
          f"controls named {names}")
    menus = s.accessible.names(window, "menu item")
    check(menus == ["File", "Exit", "Configure", "Midi settings", "Midi input\u2026",
                    "Hotkey\u2026", "View", "Full screen",
                    "Stay on top", "Dark stage", "?....", "About"],
          f"menu items named {menus}")
    press_switch(s, "PRE", "POST")
    press_switch(s, "POST", "PRE")
    exit_and_confirm(s, program)
    expect_events(dump, [])
    expect_settings(s, [0xFF, 0x00], "after exit")
    check(names_file(s) is None, "Trelvo.output was written though no output was chosen")


@scenario(desks=("jack", "pipewire"))
def second_start(s):
    """The stored none comes back as the first output; presses arrive alternating."""
    s.start_midi()
    first = s.start_dump()
    synth = s.start_synth()
    s.write_settings([0xFF, 0x00])
    program = s.start_program()
    window = s.main_window()
    wait_for(lambda: connected_to(s, first), "the first output to be connected")
    s.screenshot(window, "main-window-pre")
    press_switch(s, "PRE", "POST")
    s.screenshot(window, "main-window-post")
    press_switch(s, "POST", "PRE")
    press_switch(s, "PRE", "POST")
    press_switch(s, "POST", "PRE")
    exit_and_confirm(s, program)
    expect_events(first, [POST, PRE, POST, PRE])
    check(synth.controller_changes() == [], "the second output received messages")
    expect_settings(s, [0x00, 0x00], "after exit")


@scenario
def values_from_file(s):
    """The stored port and channel are used, out-of-range values read as 0 and corrected."""
    s.start_midi()
    synth = s.start_synth()  # output 0
    dump = s.start_dump()  # output 1
    s.write_settings([0x05, 0x07])  # no output 5: the first; channel 8
    program = s.start_program()
    wait_for(lambda: connected_to(s, synth), "FluidSynth to be connected")
    press_switch(s, "PRE", "POST")
    press_switch(s, "POST", "PRE")
    exit_and_confirm(s, program)
    wait_for(lambda: len(synth.controller_changes()) >= 2, "FluidSynth to take both messages")
    check(synth.controller_changes() == [(7, 74, 127), (7, 74, 0)],
          f"FluidSynth took {synth.controller_changes()}")
    expect_settings(s, [0x00, 0x07], "after exit")

    s.write_settings([0x01, 0x10])  # output 1; channel 16 does not exist: channel 1
    program = s.start_program()
    wait_for(lambda: connected_to(s, dump), "jack_midi_dump to be connected")
    press_switch(s, "PRE", "POST")
    exit_and_confirm(s, program)
    expect_events(dump, [POST])
    expect_settings(s, [0x01, 0x00], "after the second exit")


@scenario
def longer_file_rewritten(s):
    """Only the first two bytes of a longer file count, and exit writes exactly two."""
    program, (dump,) = start_connected(s, [0x00, 0x03, 0xAA, 0xBB, 0xCC])
    press_switch(s, "PRE", "POST")
    exit_and_confirm(s, program)
    expect_events(dump, ["b3 4a 7f"])
    expect_settings(s, [0x00, 0x03], "after exit")


@scenario
def no_midi_service(s):
    """No JACK, no ALSA: both messages in order, then the program runs on and exits cleanly."""
    s.write_settings([0x00, 0x00])
    program = s.start_program()
    boxes = [
        (NO_PORT, "Trelvo: no MIDI output is listed: there is no ALSA sequencer "
                  f'(/dev/snd/seq), and the JACK server "trelvo-none-{os.getpid()}" offers '
                  "none or is not running; start JACK or PipeWire (or start Trelvo as pw-jack "
                  "trelvo) with a synth, or plug in a MIDI interface, then choose it in "
                  "Configure > Midi settings"),
        (OPEN_ERROR, "Trelvo: could not open MIDI output 1: no MIDI output is listed; choose "
                     "an output in Configure > Midi settings once yours is listed"),
    ]
    for text, line in boxes:
        dismiss_box(s, program, text, line)
    s.main_window()
    check(s.alerts() == [], f"more messages: {s.alerts()}")
    press_switch(s, "PRE", "POST")
    exit_and_confirm(s, program)
    expect_settings(s, [0x00, 0x00], "after exit")
    said = program.child.output().splitlines()
    check(all(line.startswith("Trelvo: ") for line in said), f"the program said {said}")
    check([line for line in said if line in dict(boxes).values()] == [l for _, l in boxes],
          f"the boxes' lines, in their order: {said}")


@scenario
def enter_right_after_start(s):
    """The focus starts on Exit, so Enter exits, saving the file."""
    program, (dump,) = start_connected(s, [0x00, 0x09])
    s.main_window()
    s.focus(MAIN_WINDOW)
    s.keys("Return")
    s.dismiss_alert("Exit OK")
    check(program.exit_code() == 0, "the program ended with an error")
    expect_events(dump, [])
    expect_settings(s, [0x00, 0x09], "after exit")


@scenario
def escape_changes_nothing(s):
    """Escape neither closes the window nor sends; Tab and Space then work the switch."""
    program, (dump,) = start_connected(s, [0x00, 0x00])
    window = s.main_window()
    s.focus(MAIN_WINDOW)
    s.keys("Escape", "Escape")
    time.sleep(0.5)
    check(s.main_window(1) == window, "the window closed")
    check(s.alerts() == [], f"messages: {s.alerts()}")
    switch(s, "PRE")
    check(dump.events() == [], "Escape sent something")
    s.keys("Tab", "space")
    switch(s, "POST")
    s.keys("Return")
    switch(s, "PRE")
    exit_and_confirm(s, program)
    expect_events(dump, [POST, PRE])


@scenario
def window_grows_and_shows_each_look(s):
    """PRE, POST and "nothing sent" look different, in greyscale too; the window, made three
    times as large, grows the switch and its label, and opens at that size at the next start.
    The window's settings are kept in the user's settings folder, Trelvo.ini keeps its two
    bytes."""
    program, (dump,) = start_connected(s, [0x00, 0x00])
    window = s.main_window()
    _, _, width, height = s.accessible.extents(window)
    button = switch(s, "PRE")
    _, _, switch_width, switch_height = s.accessible.extents(button)
    looks = {"PRE": s.pixels(button)}
    s.screenshot(button, "switch-pre")
    button = press_switch(s, "PRE", "POST")
    wait_for(lambda: abs(s.pixels(button).mean_grey() - looks["PRE"].mean_grey()) >= 20,
             "POST to look other than PRE in grey")
    time.sleep(0.6)  # the mark that the press went out shows for 0.4 s
    looks["POST"] = s.pixels(button)
    s.screenshot(button, "switch-post")
    # The receiver gone, nothing is sent: the third look, with the reason under the word.
    dump.child.stop()
    expect_description(s, f"MIDI output: {dump.stable_name}, not reachable now", "POST")
    wait_for(lambda: all(abs(s.pixels(button).mean_grey() - look.mean_grey()) >= 20
                         for look in looks.values()), "the look of nothing sent")
    idle = s.pixels(button)
    check(idle.text_height() > 1.4 * looks["POST"].text_height(),
          "no second line under the word while nothing is sent")
    s.screenshot(button, "switch-nothing-sent")
    s.screenshot(window, "main-window-nothing-sent")

    # To the screen's corner first, so that the whole of it stays on the screen.
    s.xdotool("search", "--sync", "--onlyvisible", "--name", f"^{MAIN_WINDOW}$",
              "windowmove", "--sync", "0", "0", "windowsize", str(3 * width), str(3 * height))
    wait_for(lambda: s.accessible.extents(window)[2:] == (3 * width, 3 * height),
             "the window to take three times its size")
    wait_for(lambda: s.accessible.extents(button)[3] > 3 * switch_height,
             "the switch to grow with the window")
    _, _, grown_width, grown_height = s.accessible.extents(button)
    check(grown_width > 2 * switch_width, f"the switch is {grown_width} wide, {switch_width} before")
    text = s.pixels(button).text_height()
    check(text > 2 * idle.text_height(), f"the label is {text} high, {idle.text_height()} before")
    s.screenshot(window, "main-window-large")
    exit_and_confirm(s, program)
    expect_settings(s, [0x00, 0x00], "after exit")
    check((s.folder / ".config" / "Trelvo" / "Trelvo.conf").exists(),
          "no window settings in the user's settings folder")

    dump = s.start_dump()
    program = s.start_program()
    wait_for(lambda: connected_to(s, dump), "the output to be connected again")
    wait_for(lambda: s.accessible.extents(s.main_window())[2:] == (3 * width, 3 * height),
             "the window to open at the size it was left at")
    exit_and_confirm(s, program)
    expect_settings(s, [0x00, 0x00], "after the second exit")


@scenario
def dark_stage_with_the_line_under_the_switch(s):
    """View > Dark stage: PRE is dark in the window and edge to edge in full screen, POST
    stands out from it, and the line under the switch names the output and the channel in the
    window and in full screen alike. Under Openbox, which gives full screen its size."""
    s.start_window_manager()
    program, (dump,) = start_connected(s, [0x00, 0x03])
    window = s.main_window()
    line = destination(s, f"{dump.port} \u00b7 channel 4")
    s.accessible.click(s.accessible.control(window, "menu item", "View"))
    s.accessible.click(s.accessible.control(window, "menu item", "Dark stage"))
    button = switch(s, "PRE")
    wait_for(lambda: s.pixels(button).mean_grey() < 60, "a dark PRE")
    s.screenshot(window, "main-window-dark-stage-pre")
    pre = s.pixels(button).mean_grey()
    button = press_switch(s, "PRE", "POST")
    expect_events(dump, ["b3 4a 7f"])
    time.sleep(0.6)  # the mark that the press went out shows for 0.4 s
    post = s.pixels(button).mean_grey()
    check(post - pre >= 100, f"POST (grey {post:.0f}) does not stand out from PRE ({pre:.0f})")
    s.screenshot(window, "main-window-dark-stage-post")
    button = press_switch(s, "POST", "PRE")

    s.keys("F11")
    screen_width, screen_height = (int(n) for n in s.screen.split("x"))
    wait_for(lambda: s.accessible.extents(button)[2] == screen_width,
             f"the switch full screen (it is at {s.accessible.extents(button)})")
    x, y, width, height = s.accessible.extents(line)
    check(line.name == f"{dump.port} \u00b7 channel 4" and width == screen_width and
          y + height == screen_height, f"the line at {x},{y} {width}x{height} in full screen")
    grey = s.pixels(button).mean_grey()
    check(grey < 60, f"PRE full screen has a mean grey of {grey:.0f}")
    s.request_close(MAIN_WINDOW)
    s.dismiss_alert("Exit OK")
    check(program.exit_code() == 0, "the program ended with an error")


@scenario(screen="1920x1080")
def a_second_trelvo_stands_aside(s):
    """Under Openbox, a second Trelvo of the same user opens beside the first one, not over its
    switch, and says on its window that the first takes the commands and the hotkey; the
    commands still reach the first."""
    s.start_window_manager()
    s.start_midi()
    dump = s.start_dump()
    s.write_settings([0x00, 0x00])
    program = s.start_program()
    s.drag_title_bar(MAIN_WINDOW, (103, 180))
    wait_for(lambda: s.window_place()[0] == (103, 180), "the window to be moved")
    exit_and_confirm(s, program, "close request")

    first = s.start_program()
    with s.accessible.of(first):
        x, y, width, height = s.accessible.extents(switch(s, "PRE"))
    first_switch = (x, y, x + width, y + height)
    second = s.start_program()
    with s.accessible.of(second):
        window = s.main_window()
        notice = s.accessible.control(window, "label",
                                      "Another Trelvo takes the commands and the hotkey.")
        check(s.accessible.extents(notice)[3] > 0, "the notice has no place on the screen")
        s.screenshot(window, "second-trelvo")
    wait_for(lambda: s.window_viewable(program=second), "the second window to show")
    left, top, width, height = s.frame(program=second)
    overlap = not (left >= first_switch[2] or left + width <= first_switch[0] or
                   top >= first_switch[3] or top + height <= first_switch[1])
    check(not overlap, f"the second window at {left},{top} covers the first's switch at "
          f"{first_switch}")
    check(s.window_place(program=first)[0] == (103, 180), "the first window moved")
    wait_for(lambda: "another Trelvo takes the commands" in second.child.output(),
             "the line on stderr")
    code, _, _ = s.command("--post")
    check(code == 0, "trelvo --post failed")
    with s.accessible.of(first):
        switch(s, "POST")
    with s.accessible.of(second):
        switch(s, "PRE")
    expect_events(dump, [POST])
    with s.accessible.of(second):
        exit_and_confirm(s, second, "button")
    with s.accessible.of(first):
        exit_and_confirm(s, first, "button")


@scenario
def full_screen_keeps_the_screen_on(s):
    """Full screen asks the desktop's screen saver to keep the screen on, and gives that back as
    it is left and at exit. A click while the screen saver is on, or as it has just gone off,
    only wakes the screen: it presses nothing; the next click presses."""
    saver = s.start_screen_saver()
    program, (dump,) = start_connected(s, [0x00, 0x00])
    s.keys("F11")
    inhibit = "Inhibit {} Trelvo: The switch is shown full screen"
    wait_for(lambda: saver.calls() == [inhibit.format(1)], "the screen saver to be inhibited")
    s.keys("F11")
    wait_for(lambda: saver.calls()[1:] == ["UnInhibit 1"], "the inhibition to be given back")
    s.keys("F11")
    wait_for(lambda: saver.calls()[2:] == [inhibit.format(2)], "the screen saver inhibited again")

    button = switch(s, "PRE")
    x, y, width, height = s.accessible.extents(button)
    click = ("mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
    saver.say("active")
    s.xdotool(*click)
    saver.say("inactive")
    started = time.monotonic()
    s.xdotool(*click)
    late = time.monotonic() - started
    time.sleep(0.5)
    check(button.name == "PRE", "a click that woke the screen flipped the switch")
    if late < 0.5:
        expect_events(dump, [])
    else:
        print(f"the click came {late:.2f} s after the screen saver went off: not counted")
    time.sleep(1)
    s.xdotool(*click)
    switch(s, "POST")
    wait_for(lambda: POST in dump.events(), "the press to be sent")

    s.request_close(MAIN_WINDOW)
    s.dismiss_alert("Exit OK")
    check(program.exit_code() == 0, "the program ended with an error")
    check(saver.calls()[3:] == ["UnInhibit 2"], f"the screen saver was told {saver.calls()}")


def window_properties(s):
    """The main window's window type, WM_TRANSIENT_FOR and the actions its window manager
    allows, as atom names."""
    from Xlib import display as xdisplay
    from harness import _client_window
    screen = xdisplay.Display(s.display)
    try:
        window = _client_window(screen, MAIN_WINDOW)
        def atoms(name):
            found = window.get_full_property(screen.intern_atom(name), 0)
            return sorted(screen.get_atom_name(a) for a in (found.value if found else []))
        transient = window.get_full_property(screen.intern_atom("WM_TRANSIENT_FOR"), 0)
        return atoms("_NET_WM_WINDOW_TYPE"), transient, atoms("_NET_WM_ALLOWED_ACTIONS")
    finally:
        screen.close()


@scenario
def a_window_of_its_own_under_a_window_manager(s):
    """Under Openbox the main window is a normal window, tied to no other, that can be
    minimised and closed; minimised and brought back it still presses, and the window
    manager's close ends it as Exit does."""
    s.start_window_manager()
    program, (dump,) = start_connected(s, [0x00, 0x00])
    kind, transient, actions = window_properties(s)
    check(kind == ["_NET_WM_WINDOW_TYPE_NORMAL"] and transient is None,
          f"the window is of type {kind}, transient for {transient}")
    for action in ("MINIMIZE", "CLOSE", "MAXIMIZE_HORZ", "FULLSCREEN"):
        check(f"_NET_WM_ACTION_{action}" in actions, f"{action} not offered: {actions}")
    s.xdotool("search", "--name", f"^{MAIN_WINDOW}$", "windowminimize", "--sync")
    wait_for(lambda: "_NET_WM_STATE_HIDDEN" in s.window_place()[2], "the window to minimise")
    s.xdotool("search", "--name", f"^{MAIN_WINDOW}$", "windowactivate", "--sync")
    wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in s.window_place()[2] and s.window_viewable(),
             "the window to return")
    press_switch(s, "PRE", "POST")
    expect_events(dump, [POST])
    exit_and_confirm(s, program, "close request")
    expect_settings(s, [0x00, 0x00], "after exit")


@scenario(screen="1920x1080")
def the_window_comes_back_where_it_was_left(s):
    """Under Openbox on a 1920 x 1080 screen: the window moved by its title bar and kept on top
    opens with its frame exactly there at each of three starts; made full screen through the
    window manager, it opens full screen, and leaving full screen gives back its earlier size
    and place."""
    s.start_window_manager()
    s.start_midi()
    s.start_dump()
    s.write_settings([0x00, 0x00])
    program = s.start_program()
    s.main_window()
    s.drag_title_bar(MAIN_WINDOW, (103, 180))
    wait_for(lambda: s.window_place()[0] == (103, 180), "the window to be moved")
    # Stay on top, restored before the window is mapped, once moved it 1 px right and 20 px
    # down at each start.
    s.accessible.click(s.accessible.control(s.main_window(), "menu item", "View"))
    s.accessible.click(s.accessible.control(s.main_window(), "menu item", "Stay on top"))
    place, size, _ = s.window_place()
    exit_and_confirm(s, program, "close request")
    for start in range(3):
        program = s.start_program()
        s.main_window()
        wait_for(lambda: s.window_place()[:2] == (place, size),
                 f"the window at {place} {size} at start {start + 1} "
                 f"(it is at {s.window_place()[:2]})", 5)
        if start < 2:
            exit_and_confirm(s, program, "close request")

    def full_screen():
        _, size, state = s.window_place()
        return size == (1920, 1080) and "_NET_WM_STATE_FULLSCREEN" in state

    s.request_full_screen(True)
    wait_for(full_screen, f"the window to be full screen (it is {s.window_place()})")
    exit_and_confirm(s, program, "close request")
    program = s.start_program()
    s.main_window()
    wait_for(full_screen, f"the window to open full screen (it is {s.window_place()})")
    s.request_full_screen(False)
    wait_for(lambda: s.window_place()[:2] == (place, size),
             f"the window back at {place} {size} (it is {s.window_place()})")
    exit_and_confirm(s, program, "close request")


@scenario
def command_line_conventions(s):
    """--help prints the usage and exits 0, --version prints the version; an unknown option, a
    stray word, a command beside another or an option without its value prints one line and
    the usage on stderr and exits 2, and no window starts."""
    def run(*arguments):
        done = subprocess.run([s.program, *arguments], env=s.base_env, cwd=s.work,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=10)
        return done.returncode, done.stdout, done.stderr

    code, usage, said = run("--help")
    check(code == 0 and usage.startswith("Usage: trelvo [--toggle | --pre | --post")
          and said == "", f"--help exited {code}, printed {usage!r} and said {said!r}")
    code, printed, said = run("--version")
    check(code == 0 and re.fullmatch(r"Trelvo \d+(\.\d+)*\n", printed) and said == "",
          f"--version exited {code}, printed {printed!r} and said {said!r}")
    for arguments, line in [(["--bogus"], "unknown option '--bogus'"),
                            (["stray"], "unexpected argument 'stray'"),
                            (["--toggle", "--pre"], "option '--toggle' comes alone"),
                            (["-platform", "offscreen", "--version"],
                             "option '--version' comes alone"),
                            (["-platform"], "option '-platform' needs a value")]:
        code, printed, said = run(*arguments)
        check(code == 2 and printed == "" and said == f"trelvo: {line}\n{usage}",
              f"{arguments} exited {code}, printed {printed!r} and said {said!r}")
    check(s.accessible.windows() == [], f"a window started: {s.accessible.windows()}")


@scenario
def ends_at_once_beside_a_bus_that_never_answers(s):
    """A session bus that takes every connection and never answers: started beside it, the
    program runs, and SIGTERM ends it within 2 s."""
    s.start_midi()
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    path = s.folder / "silent-bus"
    listener.bind(str(path))
    listener.listen(16)
    s.callback(listener.close)
    taken = []

    def take():
        while True:
            try:
                taken.append(listener.accept()[0])
            except OSError:
                return
    threading.Thread(target=take, daemon=True).start()
    env = dict(s.midi.env, DBUS_SESSION_BUS_ADDRESS=f"unix:path={path}",
               QT_QPA_PLATFORM="offscreen")
    with ClientLock():
        program = Program(s, env, s.midi.wrap([s.program]))
        s.callback(program.close)
        wait_for(lambda: s.midi.observer.has_client("Trelvo") or not program.child.running(),
                 "the program's JACK client", 20)
    wait_for(lambda: taken, "the program to connect to the bus")
    time.sleep(1)
    check(program.child.running(), "the program ended by itself:\n" + program.child.output())
    program.child.process.send_signal(signal.SIGTERM)
    check(program.child.wait(2 * TIME_SCALE) is not None,
          "the program still runs 2 s after SIGTERM")


@scenario(desks=("jack", "pipewire"))
def commands_from_another_program(s):
    """trelvo --post twice, then --toggle, from outside the window: the device gets 127, 127,
    0 and the label follows. With no Trelvo running the command fails at once; a flood on the
    channel is carried out whole and in order, and garbage is ignored with one line."""
    code, said, took = s.command("--toggle")
    check(code == 1, f"--toggle with no Trelvo running exited {code}")
    check(said == "Trelvo: no Trelvo is running for this user to take --toggle\n",
          f"--toggle with no Trelvo running said {said!r}")
    check(took < 1, f"--toggle with no Trelvo running took {took:.2f} s")

    s.start_midi()
    dump = s.midi.start_recorder(s, "receiver")
    s.write_settings([0x00, 0x00])
    program = s.start_program()
    wait_for(lambda: connected_to(s, dump), "the output to be connected")
    for option in ("--post", "--post", "--toggle"):
        code, said, _ = s.command(option)
        check(code == 0 and said == "", f"{option} exited {code} and said {said!r}")
    expect_events(dump, [POST, POST, PRE])
    switch(s, "PRE")

    import socket
    flood = 10000
    with socket.socket(socket.AF_UNIX) as channel:
        channel.connect(str(s.control_socket()))
        channel.sendall(b"toggle\n" * flood)
        answers = b""
        while answers.count(b"\n") < flood:
            answers += channel.recv(65536)
    check(answers == b"POST\nPRE\n" * (flood // 2), "the flood's answers are not in order")
    events = dump.wait_for_events(3 + flood, timeout=30)
    check(events[3:] == [POST, PRE] * (flood // 2),
          f"{len(events) - 3} of the flood's {flood} arrived, or not in order")
    with socket.socket(socket.AF_UNIX) as channel:
        channel.connect(str(s.control_socket()))
        channel.sendall(b"\xff\xfe toggle; rm -rf ~\n" + bytes(range(256)) * 40)
        try:
            answer = channel.recv(100)
        except ConnectionResetError:
            answer = b""
        check(answer == b"", "garbage was answered")
    code, said, _ = s.command("--post")
    check(code == 0, f"--post after garbage exited {code}")
    expected = [POST, POST, PRE] + [POST, PRE] * (flood // 2) + [POST]
    events = dump.wait_for_events(len(expected))
    time.sleep(0.3)
    events = dump.events()
    check(events == expected, f"{len(events)} events arrived of {len(expected)}, or not in "
          f"order; the last are {events[-4:]}")
    exit_and_confirm(s, program)
    said = program.child.output().splitlines()
    check(said == ["Trelvo: ignored what came on the command channel: it is not toggle, pre or "
                   "post"], f"the program said {said}")
    code, said, _ = s.command("--pre")
    check(code == 1, f"--pre after Exit exited {code}")


@scenario
def a_chosen_message_and_resync(s):
    """Midi settings' message row, typed with its mnemonics: controller 80 and PRE none. POST
    then sends b0 50 7f, PRE nothing; trelvo --resync sends the label's value again, which in
    PRE is nothing. The message is kept in Trelvo.conf, not Trelvo.ini, for the next start."""
    post = "b0 50 7f"
    s.start_midi()
    dump = s.midi.start_recorder(s, "receiver")
    s.write_settings([0x00, 0x00])
    program = s.start_program()
    wait_for(lambda: connected_to(s, dump), "the output to be connected")
    dialog, _, _ = open_settings(s)
    s.keys("alt+c", "ctrl+a", "8", "0", "alt+p", "ctrl+a", "n", "o", "n", "e")
    s.accessible.click(s.accessible.control(dialog, "push button", "OK"))
    settings_closed(s)
    check(dump.events() == [], f"choosing the message sent {dump.events()}")
    press_switch(s, "PRE", "POST")
    press_switch(s, "POST", "PRE")
    code, said, _ = s.command("--resync")
    check(code == 0 and said == "", f"--resync in PRE exited {code} and said {said!r}")
    code, said, _ = s.command("--post")
    check(code == 0 and said == "", f"--post exited {code} and said {said!r}")
    code, said, _ = s.command("--resync")
    check(code == 0 and said == "", f"--resync in POST exited {code} and said {said!r}")
    switch(s, "POST")
    expect_events(dump, [post, post, post])
    exit_and_confirm(s, program)
    expect_settings(s, [0x00, 0x00], "after Exit")
    conf = (s.folder / ".config" / "Trelvo" / "Trelvo.conf").read_text()
    check("[message]\ncontroller=80\npost=127\npre=none\n" in conf, f"Trelvo.conf holds {conf!r}")

    program = s.start_program()
    wait_for(lambda: connected_to(s, dump), "the output to be connected again")
    press_switch(s, "PRE", "POST")
    expect_events(dump, [post] * 4)
    exit_and_confirm(s, program)


@scenario
def hotkey_while_another_window_has_the_focus(s):
    """Configure > Hotkey… sets a key that flips the switch while another program's window has
    the keyboard; a key another program has taken is reported in the dialog; the key lasts to
    the next start."""
    program, (dump,) = start_connected(s, [0x00, 0x00])

    def set_hotkey(keys):
        window = s.main_window()
        s.accessible.click(s.accessible.control(window, "menu item", "Configure"))
        s.accessible.click(s.accessible.control(window, "menu item", "Hotkey\u2026"))
        dialog = s.accessible.window("dialog", "Hotkey")
        s.focus("Hotkey")
        s.accessible.click(s.accessible.control(dialog, "push button", "Clear"))
        s.keys(keys)
        s.accessible.click(s.accessible.control(dialog, "push button", "OK"))
        return dialog

    set_hotkey("ctrl+shift+F9")
    wait_for(lambda: all(n != "Hotkey" for _, n, _ in s.accessible.windows()),
             "the Hotkey dialog to close")
    screen, other = s.other_window()
    s.keys("ctrl+shift+F9")
    switch(s, "POST")
    # Held down, the key flips the switch once.
    s.xdotool("keydown", "ctrl+shift+F9")
    time.sleep(1.5)
    s.xdotool("keyup", "ctrl+shift+F9")
    switch(s, "PRE")
    expect_events(dump, [POST, PRE])

    exit_and_confirm(s, program)

    # Another program takes the key before the next start: the key kept is refused, and the
    # dialog shows it and why; another key is taken in its place.
    s.grab_key("F9", 0x04 | 0x01)
    program = s.start_program()
    wait_for(lambda: connected_to(s, dump), "the output to be connected again")
    refused = "Another program has taken Ctrl+Shift+F9 already: choose another key."
    window = s.main_window()
    s.accessible.click(s.accessible.control(window, "menu item", "Configure"))
    s.accessible.click(s.accessible.control(window, "menu item", "Hotkey\u2026"))
    dialog = s.accessible.window("dialog", "Hotkey")
    s.accessible.control(dialog, "label", refused)
    s.accessible.click(s.accessible.control(dialog, "push button", "Cancel"))
    set_hotkey("ctrl+shift+F10")
    s.focus("Another program")
    s.keys("ctrl+shift+F10")
    switch(s, "POST")
    exit_and_confirm(s, program)
    expect_events(dump, [POST, PRE, POST])
    said = program.child.output().splitlines()
    check(said == [f"Trelvo: the hotkey Ctrl+Shift+F9 is not taken: {refused}"],
          f"the program said {said}")


def hotkey_flips_then_exit(s, program, dump):
    """Ctrl+Shift+F9 while another window has the keyboard flips the switch to POST and sends
    it; then Exit. Returns what the program said."""
    s.other_window()
    s.keys("ctrl+shift+F9")
    switch(s, "POST")
    expect_events(dump, [POST])
    exit_and_confirm(s, program)
    return program.child.output().splitlines()


@scenario
def a_hotkey_held_at_start_is_tried_again(s):
    """A hotkey that another program holds at start is named at the foot of the window while it
    is not taken, and taken within a few seconds of that program letting it go; the line on
    stderr is said once."""
    s.write_hotkey("Ctrl+Shift+F9")
    holder = s.grab_key("F9", 0x04 | 0x01)
    program, (dump,) = start_connected(s, [0x00, 0x00])
    note = "The hotkey Ctrl+Shift+F9 is not taken yet; Trelvo tries again."
    s.accessible.control(s.main_window(), "label", note)
    s.screenshot(s.main_window(), "hotkey-not-taken")
    time.sleep(3.5)  # one more try, while the key is still held
    s.accessible.control(s.main_window(), "label", note)
    from Xlib import X
    holder.screen().root.ungrab_key(X.AnyKey, X.AnyModifier)
    holder.sync()
    wait_for(lambda: s.accessible.find(s.main_window(), "label", note) is None,
             "the note to go once the key is taken", 10)
    said = hotkey_flips_then_exit(s, program, dump)
    check(said == ["Trelvo: the hotkey Ctrl+Shift+F9 is not taken: Another program has taken "
                   "Ctrl+Shift+F9 already: choose another key."], f"the program said {said}")


@scenario
def hotkey_without_a_command_channel(s):
    """Where the command channel cannot be made (here: a socket path too long for the
    runtime folder), the hotkey is taken all the same."""
    runtime = s.folder / ("r" * 110)
    runtime.mkdir(mode=0o700)
    s.write_hotkey("Ctrl+Shift+F9")
    program, (dump,) = start_connected(s, [0x00, 0x00], env={"XDG_RUNTIME_DIR": str(runtime)})
    said = hotkey_flips_then_exit(s, program, dump)
    check(len(said) == 1 and said[0].startswith(
        "Trelvo: trelvo --toggle, --pre and --post cannot reach this Trelvo: ")
        and said[0].endswith(" is too long for a socket"), f"the program said {said}")


@scenario
def second_trelvo_takes_over(s):
    """A second Trelvo takes neither the commands nor the hotkey while the first runs, and
    both within a second of the first one's exit."""
    s.write_hotkey("Ctrl+Shift+F9")
    first, (dump,) = start_connected(s, [0x00, 0x00])
    second = s.start_program()
    wait_for(lambda: "another Trelvo" in second.child.output() or not second.child.running(),
             "the second Trelvo to find the first")
    code, said, _ = s.command("--post")
    check(code == 0, f"--post with two Trelvos exited {code} and said {said!r}")
    # The first ends as a session's end or `kill` ends it.
    first.child.stop(signal.SIGTERM)
    check(first.child.process.returncode == 0, "the first Trelvo ended with an error")
    ended = time.monotonic()
    wait_for(lambda: s.key_taken("F9", 0x04 | 0x01), "the second Trelvo to take the hotkey", 1)
    code, said, _ = s.command("--post")
    took = time.monotonic() - ended
    check(code == 0 and took < 2, f"--post after the first one's exit exited {code} after "
          f"{took:.1f} s and said {said!r}")
    s.other_window()
    s.keys("ctrl+shift+F9")
    switch(s, "PRE")
    exit_and_confirm(s, second)
    said = second.child.output().splitlines()
    check(said == ["Trelvo: another Trelvo takes the commands of trelvo --toggle, --pre and "
                   "--post; this one does not"], f"the second program said {said}")


@scenario
def hotkey_follows_the_keyboard_map(s):
    """The hotkey with Num Lock on, where the keyboard map puts Num Lock on Mod3, not Mod2; and
    taken again where a new keyboard map puts its key."""
    s.xmodmap("clear mod2", "add mod3 = Num_Lock")
    s.write_hotkey("Ctrl+Shift+F9")
    program, (dump,) = start_connected(s, [0x00, 0x00])
    s.other_window()
    s.keys("Num_Lock")
    s.keys("ctrl+shift+F9")
    switch(s, "POST")
    s.keys("Num_Lock")
    # F9 moves to a key code of its own: the old one gives F13.
    from Xlib import XK, display as xdisplay
    screen = xdisplay.Display(s.display)
    old = screen.keysym_to_keycode(XK.string_to_keysym("F9"))
    free = next(code for code in range(255, 8, -1) if not screen.keycode_to_keysym(code, 0))
    screen.close()
    s.xmodmap(f"keycode {old} = F13", f"keycode {free} = F9")
    wait_for(lambda: s.key_taken("F9", 0x04 | 0x01), "the hotkey to be taken at its new key")
    s.keys("ctrl+shift+F9")
    switch(s, "PRE")
    expect_events(dump, [POST, PRE])
    exit_and_confirm(s, program)
    said = program.child.output().splitlines()
    check(said == [], f"the program said {said}")


def exit_path(s, how):
    program, (dump,) = start_connected(s, [0x00, 0x05])
    press_switch(s, "PRE", "POST")
    exit_and_confirm(s, program, how)
    expect_events(dump, ["b5 4a 7f"])
    expect_settings(s, [0x00, 0x05], "after exit")


@scenario
def exit_by_button(s):
    """Exit closes the output, saves and says "Exit OK"."""
    exit_path(s, "button")


@scenario
def exit_by_file_menu(s):
    """File > Exit does the same."""
    exit_path(s, "menu")


@scenario
def exit_by_close_request(s):
    """The window manager's close request does the same."""
    exit_path(s, "close request")


@scenario
def press_then_exit_at_once(s):
    """A press followed at once by Exit still reaches the device."""
    program, (dump,) = start_connected(s, [0x00, 0x00])
    s.focus(MAIN_WINDOW)
    s.xdotool("key", "--delay", "0", "Tab", "space", "Tab", "Return")
    s.dismiss_alert("Exit OK")
    check(program.exit_code() == 0, "the program ended with an error")
    expect_events(dump, [POST])


@scenario
def jack_killed_while_running(s):
    """The MIDI service dies: thousands of presses later the window still answers, the
    program has said once why, and Exit closes the output and saves."""
    program, (dump,) = start_connected(s, [0x00, 0x04])
    press_switch(s, "PRE", "POST")
    expect_events(dump, ["b4 4a 7f"])
    s.midi.kill()
    # More presses than a sender that waits for room ever comes back from; an odd number,
    # so that the label shows when the last has been handled.
    x, y, width, height = s.accessible.extents(switch(s, "POST"))
    s.xdotool("mousemove", str(x + width // 2), str(y + height // 2),
              "click", "--repeat", "3999", "--delay", "1", "1", timeout=120)
    s.accessible.control(s.main_window(timeout=60), "push button", "PRE", timeout=60)
    press_switch(s, "PRE", "POST")
    exit_and_confirm(s, program)
    expect_settings(s, [0x00, 0x04], "after exit")
    said = program.child.output().splitlines()
    check(all(line.startswith("Trelvo: ") for line in said), f"the program said {said}")
    check(sum("JACK server has" in line for line in said) == 1,
          f"not one line on the server's end: {said}")


def presses_while_gone(s, dump):
    """Three presses while the output is gone, POST to PRE last: the label flips each time,
    nothing is sent, and the description says that the output cannot be reached."""
    expect_description(s, f"MIDI output: {dump.stable_name}, not reachable now", "POST")
    press_switch(s, "POST", "PRE")
    press_switch(s, "PRE", "POST")
    press_switch(s, "POST", "PRE")


def back_with_the_label(s, program, dump, port=0, label="PRE"):
    """The output is back, or there at last: the device hears the value that the label shows
    once and none of the presses made while it was gone; then each of twenty presses, 0.3 s
    apart, arrives once and in order, the last one the label's. Exit saves port, the index
    the output has now, and its name."""
    expect_events(dump, [SENDS[label]])
    expect_description(s, f"MIDI output: {dump.stable_name}, reachable now", label)
    check(s.alerts() == [], f"messages: {s.alerts()}")
    heard = [SENDS[label]]
    started = time.monotonic()
    for press in range(20):
        time.sleep(max(0.0, started + 0.3 * press - time.monotonic()))
        press_switch(s, label, FLIPPED[label])
        label = FLIPPED[label]
        heard.append(SENDS[label])
    # press_switch saw the label flip each time: the device ends on what it shows.
    expect_events(dump, heard)
    exit_and_confirm(s, program)
    expect_choice(s, [port, 0x00], dump.stable_name, "after exit")


@scenario(desks=("jack", "pipewire"))
def server_restarted(s):
    """The JACK server, or PipeWire, dies and starts again under the same name (PipeWire in
    the same runtime folder), with the receiver: the output comes back by itself, without a
    message box."""
    program, (dump,) = start_connected(s, [0x00, 0x00])
    press_switch(s, "PRE", "POST")
    expect_events(dump, [POST])
    s.midi.kill()
    dump.child.stop()
    presses_while_gone(s, dump)
    # On jackd the program's client opens again on the new server under the lock that keeps
    # it apart from other scenarios' clients.
    with ClientLock() if s.midi.needs_client_lock else contextlib.nullcontext():
        s.midi.start_again()
        dump = s.start_dump()
        wait_for(lambda: connected_to(s, dump), "the output to be connected again")
    back_with_the_label(s, program, dump)


@scenario
def jack_receiver_restarted(s):
    """The receiver quits and starts again under the same name: the output comes back."""
    program, (dump,) = start_connected(s, [0x00, 0x00])
    press_switch(s, "PRE", "POST")
    expect_events(dump, [POST])
    dump.child.stop()
    wait_for(lambda: dump.port not in s.midi.ports(), "the receiver to be gone")
    presses_while_gone(s, dump)
    dump = s.start_dump()
    wait_for(lambda: connected_to(s, dump), "the output to be connected again")
    back_with_the_label(s, program, dump)


@scenario(desks=("alsa",))
def receiver_back_under_a_new_number(s):
    """The receiver quits, a client of another name takes its number, and the receiver starts
    again under a new one: the output follows it there by its name, and nothing reaches the
    client on its old number."""
    s.start_midi()
    dump = s.start_dump()
    s.write_settings([s.midi.index_of(dump.address), 0x00])
    program = s.start_program()
    wait_for(lambda: connected_to(s, dump), "the output to be connected")
    press_switch(s, "PRE", "POST")
    expect_events(dump, [POST])
    dump.child.stop()
    wait_for(lambda: dump.address not in dict(s.midi.ports()), "the receiver to be gone")
    other = AseqNet(s, s.midi, "Other Synth")
    s.callback(other.child.stop)
    check(other.address == dump.address, f"the other client took {other.address}, "
          f"not the receiver's freed {dump.address}")
    presses_while_gone(s, dump)
    dump = s.start_dump("back")
    check(dump.address != other.address, f"the receiver came back as {dump.address}")
    wait_for(lambda: connected_to(s, dump), "the output to be connected again")
    back_with_the_label(s, program, dump, s.midi.index_of(dump.address))
    check(other.events() == [], f"the client on the old number got {other.events()}")


@scenario
def missing_output_taken_up_when_it_appears(s):
    """The chosen output is missing at start: the open error, once. When its receiver starts,
    the output opens by itself within a second, without a message box, and the device first
    hears the value the label took while the output was missing."""
    s.start_midi()
    first = s.start_dump("first")
    s.write_settings([0x01, 0x00])
    second_port = f"{s.midi.client_name('second')}:input"
    write_names(s, f"1 {second_port}\n")
    program = s.start_program()
    dismiss_box(s, program, OPEN_ERROR, f'Trelvo: the MIDI output "{second_port}"{NOT_LISTED}')
    check(s.alerts() == [], f"more messages: {s.alerts()}")
    press_switch(s, "PRE", "POST")
    second = s.start_dump("second")
    wait_for(second.events, "the output to be opened once its receiver is there", 1)
    back_with_the_label(s, program, second, 1, "POST")
    expect_events(first, [])


@scenario
def a_start_box_holds_up_nothing(s):
    """Started with a stored output and no receiver yet: the box comes over the window, which
    shows; trelvo --toggle and the hotkey are carried out while it is up. Once the receiver
    starts, the box closes by itself within two seconds and the receiver hears the label's
    value."""
    s.write_hotkey("Ctrl+Shift+F9")
    s.start_midi()
    port = f"{s.midi.client_name('receiver')}:input"
    s.write_settings([0x00, 0x00])
    write_names(s, f"0 {port}\n")
    program = s.start_program()
    s.accessible.window("alert", CAPTION)
    check(s.alerts() == [NO_PORT], f"messages: {s.alerts()}")
    check(s.window_viewable(), "the main window is not shown under the box")
    code, said, _ = s.command("--toggle")
    check(code == 0 and said == "Trelvo: POST (nothing sent: output missing)\n",
          f"--toggle exited {code} and said {said!r}")
    switch(s, "POST")
    s.other_window()
    s.keys("ctrl+shift+F9")
    switch(s, "PRE")
    code, said, _ = s.command("--toggle")
    check(code == 0, f"the second --toggle exited {code} and said {said!r}")
    switch(s, "POST")
    check(s.alerts() == [NO_PORT], f"messages after the commands: {s.alerts()}")
    dump = s.start_dump("receiver")
    wait_for(lambda: s.alerts() == [], "the box to close once the output opened", 2)
    expect_events(dump, [POST])
    exit_and_confirm(s, program)
    said = program.child.output().splitlines()
    check(said.count(f'Trelvo: the MIDI output "{port}"{NOT_LISTED}') == 0,
          f"the line of a box never shown was said: {said}")


@scenario(desks=("jack", "alsa"))
def patchbay_move_is_obeyed(s):
    """A patchbay moves the program's connection from one receiver to another: the presses go
    to the new one, and the program does not connect the old one again."""
    s.start_midi()
    first, second = s.start_dump("first"), s.start_dump("second")
    s.write_settings([s.midi.index_of(first.address), 0x00])
    program = s.start_program()
    wait_for(lambda: connected_to(s, first), "the output to be connected")
    press_switch(s, "PRE", "POST")
    expect_events(first, [POST])
    s.midi.disconnect_program(first.address)
    s.midi.connect_program(second.address)
    wait_for(lambda: connected_to(s, second), "the patchbay's connection to show")
    time.sleep(0.5 * TIME_SCALE)
    check(connected_to(s, second), f"the output is connected to {s.program_connections()}, "
          f"not to {second.address} alone")
    press_switch(s, "POST", "PRE")
    press_switch(s, "PRE", "POST")
    exit_and_confirm(s, program)
    expect_events(first, [POST])
    # While it had no connection the output could not be reached: the new receiver may first
    # hear the label's value, once, as an output that is back does.
    heard = second.events()
    check(heard in ([PRE, POST], [POST, PRE, POST]), f"{second.port} received {heard}")


@scenario(desks=("jack", "pipewire"))
def settings_second_output_and_channel(s):
    """Choosing the second output and channel 6 moves the next press there, and it is kept."""
    program, (first, second) = start_connected(s, [0x00, 0x00], "first", "second")
    destination(s, f"{first.port} \u00b7 channel 1")
    dialog, ports, channels = open_settings(s)
    items = s.accessible.names(ports, "list item")
    check(items == ["(None)", first.port, second.port], f"the port list holds {items}")
    check(ports.name == first.port, f'the port list shows "{ports.name}"')
    items = s.accessible.names(channels, "list item")
    check(items == [str(n) for n in range(1, 17)], f"the channel list holds {items}")
    check(channels.name == "1", f'the channel list shows "{channels.name}"')
    check(s.accessible.names(dialog, "label") == ["Midi Out", "Channel", "Controller", "PRE value",
                                                  "POST value"], "the dialog's texts")
    s.screenshot(dialog, "midi-settings")
    choose(s, ports, "Down", 1, second.port)
    choose(s, channels, "Down", 5, "6")
    s.accessible.click(s.accessible.control(dialog, "push button", "OK"))
    settings_closed(s)
    wait_for(lambda: connected_to(s, second), "the second output to be connected")
    destination(s, f"{second.port} \u00b7 channel 6")
    press_switch(s, "PRE", "POST")
    expect_events(second, ["b5 4a 7f"])
    exit_and_confirm(s, program)
    expect_events(first, [])
    expect_settings(s, [0x01, 0x05], "after exit")

    program = s.start_program()
    wait_for(lambda: connected_to(s, second), "the next start to connect the second output")
    press_switch(s, "PRE", "POST")
    exit_and_confirm(s, program)
    expect_events(second, ["b5 4a 7f", "b5 4a 7f"])
    expect_settings(s, [0x01, 0x05], "after the second exit")


@scenario(desks=("jack", "pipewire", "alsa"))
def a_pedal_flips_the_switch_and_its_light_follows(s):
    """A momentary pedal at the input chosen in Midi input\u2026 flips the switch at each press:
    the receiver gets the switch's message and the pedal's light, the feedback output, the
    pedal's own controller; the label follows. The choice is kept for the next start."""
    program, pedal, receiver, light = start_with_pedal(s, "light")
    dialog = open_midi_input(s)
    pick(s, dialog, "Midi In", "i", pedal.port)
    check(s.accessible.find(dialog, "label", "Controller 64 on channel 1") is not None,
          "the trigger is not shown as Controller 64 on channel 1")
    pick(s, dialog, "Feedback to", "t", light.port)
    s.screenshot(dialog, "midi-input")
    s.accessible.click(s.accessible.control(dialog, "push button", "OK"))
    midi_input_closed(s)
    reading(s, pedal)
    # The light shows PRE once it can be reached.
    expect_events(light, ["b0 40 00"])
    check(pedal_presses(s, pedal, 5) == "POST", "the label does not show POST")
    expect_events(receiver, [POST, PRE, POST, PRE, POST])
    expect_events(light, ["b0 40 00", "b0 40 7f", "b0 40 00", "b0 40 7f", "b0 40 00", "b0 40 7f"])
    exit_and_confirm(s, program)
    kept = kept_midi_input(s)
    check(kept.get("source") == pedal.stable_name and kept.get("feedback") == light.stable_name
          and kept.get("trigger") == "Controller 64 on channel 1"
          and kept.get("mode") == "eachPressFlips", f"Trelvo.conf keeps {kept}")

    # The next start reads the pedal and lights its light without the dialog.
    program = s.start_program()
    reading(s, pedal)
    expect_events(light, ["b0 40 00", "b0 40 7f", "b0 40 00", "b0 40 7f", "b0 40 00", "b0 40 7f",
                          "b0 40 00"])
    pedal_presses(s, pedal, 1)
    expect_events(receiver, [POST, PRE, POST, PRE, POST, POST])
    exit_and_confirm(s, program)


@scenario
def learn_takes_the_trigger_from_the_pedal(s):
    """Learn in Midi input\u2026 takes the next message of the chosen source as the trigger; OK
    keeps it. Learned again and left with Escape, the trigger stays the one kept."""
    program, pedal, receiver = start_with_pedal(s)
    dialog = open_midi_input(s)
    pick(s, dialog, "Midi In", "i", pedal.port)
    s.accessible.click(s.accessible.control(dialog, "push button", "Learn"))
    s.accessible.control(dialog, "push button", "Stop learning")
    reading(s, pedal)
    # A pad's note on channel 10.
    pedal.send("99 24 64")
    s.accessible.control(dialog, "label", "Note 36 on channel 10")
    s.accessible.control(dialog, "push button", "Learn")
    s.keys("Return")
    midi_input_closed(s)
    for note in ("99 24 64", "89 24 00", "99 24 64", "99 24 00"):
        pedal.send(note)
        time.sleep(0.1)
    expect_events(receiver, [POST, PRE])

    dialog = open_midi_input(s)
    s.accessible.click(s.accessible.control(dialog, "push button", "Learn"))
    s.accessible.control(dialog, "push button", "Stop learning")
    pedal.send("b0 01 7f")
    s.accessible.control(dialog, "label", "Controller 1 on channel 1")
    s.keys("Escape")
    midi_input_closed(s)
    pedal.send("b0 01 7f")
    time.sleep(0.1)
    pedal.send("99 24 64")
    switch(s, "POST")
    expect_events(receiver, [POST, PRE, POST])
    exit_and_confirm(s, program)
    check(kept_midi_input(s).get("trigger") == "Note 36 on channel 10",
          f"Trelvo.conf keeps {kept_midi_input(s)}")


@scenario(desks=("jack", "pipewire"))
def a_kept_pedal_is_read_once_it_appears(s):
    """A pedal kept in the user's settings that is not there at start shows as missing in
    Midi input\u2026, and is read as soon as it appears, with no dialog."""
    s.start_midi()
    receiver = s.start_recorder("receiver")
    pedal_port = f"{s.midi.client_name('pedal')}:out"
    folder = s.folder / ".config" / "Trelvo"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "Trelvo.conf").write_text(
        f"[midiInput]\nfeedback=\nfeedbackService=\nmode=eachPressFlips\n"
        f"source={pedal_port}\nsourceService=JACK\ntrigger=Controller 64 on channel 1\n")
    s.write_settings([s.midi.index_of(receiver.address), 0x00])
    program = s.start_program()
    wait_for(lambda: connected_to(s, receiver), "the output to be connected")
    dialog = open_midi_input(s)
    sources = s.accessible.labelled(dialog, "combo box", "Midi In")
    check(sources.name == f"{pedal_port} (missing)", f'"Midi In" shows "{sources.name}"')
    s.keys("Escape")
    midi_input_closed(s)
    pedal = s.start_sender("pedal")
    reading(s, pedal)
    pedal_presses(s, pedal, 2)
    expect_events(receiver, [POST, PRE])
    exit_and_confirm(s, program)
    check(kept_midi_input(s).get("source") == pedal_port, f"Trelvo.conf keeps {kept_midi_input(s)}")


@scenario
def settings_none_silences_the_switch(s):
    """Choosing "(None)" closes the output without a word; presses then send nothing."""
    program, (dump,) = start_connected(s, [0x00, 0x00])
    dialog, ports, _ = open_settings(s)
    choose(s, ports, "Up", 1, "(None)")
    s.accessible.click(s.accessible.control(dialog, "push button", "OK"))
    settings_closed(s)
    wait_for(lambda: not s.midi.program_output_open(), "the output to be closed")
    check(s.alerts() == [], f"messages: {s.alerts()}")
    press_switch(s, "PRE", "POST")
    press_switch(s, "POST", "PRE")
    exit_and_confirm(s, program)
    expect_events(dump, [])
    expect_settings(s, [0xFF, 0x00], "after exit")


@scenario
def settings_escape_changes_nothing(s):
    """Escape after changing both lists leaves output and channel as they were."""
    program, (first, second) = start_connected(s, [0x00, 0x02], "first", "second")
    dialog, ports, channels = open_settings(s)
    check(channels.name == "3", f'the channel list shows "{channels.name}"')
    choose(s, ports, "Down", 1, second.port)
    choose(s, channels, "Down", 4, "7")
    s.keys("Escape")
    settings_closed(s)
    press_switch(s, "PRE", "POST")
    exit_and_confirm(s, program)
    expect_events(first, ["b2 4a 7f"])
    expect_events(second, [])
    expect_settings(s, [0x00, 0x02], "after exit")


@scenario(desks=("jack", "pipewire", "alsa"))
def keys_reach_the_stored_output(s):
    """A second start opens the first output; presses made with keys alone arrive in order
    on the stored channel, and Exit by key closes it."""
    s.start_midi()
    first = s.start_first_output()
    s.write_settings([0xFF, 0x0C])  # "none" from the first start; channel 13
    program = s.start_program()
    wait_for(lambda: connected_to(s, first), "the first output to be connected", 30)
    s.main_window()
    s.focus(MAIN_WINDOW)
    s.keys("Tab")  # from Exit to the switch
    for now, then in (("PRE", "POST"), ("POST", "PRE"), ("PRE", "POST"), ("POST", "PRE")):
        switch(s, now)
        s.keys("space")
        switch(s, then)
    s.keys("Tab", "Return")  # back to Exit, and press it
    s.dismiss_alert("Exit OK", 30)
    check(program.exit_code(30) == 0, "the program ended with an error")
    expect_events(first, ["bc 4a 7f", "bc 4a 00", "bc 4a 7f", "bc 4a 00"])
    expect_settings(s, [0x00, 0x0C], "after exit")


@scenario(desks=("alsa",))
def both_services_in_one_list(s):
    """With a JACK server beside ALSA's sequencer, Midi settings lists the sequencer's outputs
    first, as aconnect shows them, then JACK's; each one, chosen in turn, takes the next press."""
    alsa = s.start_midi()
    jack = Jack(s)
    s.callback(jack.close)
    receivers = [s.start_first_output(), AmidiDump(s, alsa, "hw:0,0", "16:0"),
                 AmidiDump(s, alsa, "hw:0,1", "17:0"), s.start_dump("receiver"),
                 MidiDump(s, jack, jack.client_name("receiver"))]
    for receiver in receivers[1:3] + receivers[4:]:
        s.callback(receiver.child.stop)
    s.write_settings([0x00, 0x00])
    program = s.start_program(env={k: v for k, v in jack.env.items() if k.startswith("JACK_")})
    wait_for(lambda: connected_to(s, receivers[0]), "Midi Through to be connected", 30)

    dialog, ports, _ = open_settings(s)
    items = s.accessible.names(ports, "list item")
    listed = ["(None)", *(name for _, name in alsa.ports()), *jack.observer.midi_inputs()]
    check(items == listed, f"the port list holds {items}, expected {listed}")
    check(items[-1] == receivers[-1].port, "JACK's receiver comes last")
    s.keys("Escape")
    settings_closed(s)

    current, state = 1, ("PRE", "POST")
    for receiver in receivers:
        index = items.index(receiver.port)
        if index != current:
            dialog, ports, _ = open_settings(s)
            choose(s, ports, "Down", index - current, receiver.port)
            s.accessible.click(s.accessible.control(dialog, "push button", "OK"))
            settings_closed(s)
            current = index
        press_switch(s, *state)
        value = "7f" if state[0] == "PRE" else "00"
        expect_events(receiver, [f"b0 4a {value}"])
        state = state[::-1]
    exit_and_confirm(s, program)
    expect_settings(s, [current - 1, 0x00], "after exit")


@scenario
def about_box(s):
    """"?...." > "About" shows name, version and credits; OK and Escape close it, changing nothing."""
    program, (dump,) = start_connected(s, [0x00, 0x01])
    window = s.main_window()
    for close in ("OK", "Escape"):
        s.accessible.click(s.accessible.control(window, "menu item", "?...."))
        s.accessible.click(s.accessible.control(window, "menu item", "About"))
        box = s.accessible.window("dialog", "About Trelvo")
        texts = [t for t in s.accessible.names(box, "label") if t != "Trelvo"]
        check(texts[0] == "Klund configurer  v 1.0", f"the About box says {texts}")
        check(len(texts) == 3 and "Freeware" in texts[1], f"the About box says {texts}")
        check(s.accessible.names(box, "push button") == ["OK"], "the About box's buttons")
        if close == "OK":
            s.screenshot(box, "about-box")
            s.accessible.click(s.accessible.control(box, "push button", "OK"))
        else:
            s.focus("About Trelvo")
            s.keys("Escape")
        wait_for(lambda: all(n != "About Trelvo" for _, n, _ in s.accessible.windows()),
                 f"{close} to close the About box")
        switch(s, "PRE")
    exit_and_confirm(s, program)
    expect_events(dump, [])
    expect_settings(s, [0x00, 0x01], "after exit")


def choose_second_output(s, channel_steps, listed=None):
    """In Midi settings, the second output and the channel channel_steps below the first;
    the list holds the outputs listed, when given, after "(None)"."""
    dialog, ports, channels = open_settings(s)
    items = s.accessible.names(ports, "list item")
    check(listed is None or items == ["(None)", *listed], f"the port list holds {items}")
    choose(s, ports, "Down", 1, items[2])
    if channel_steps:
        choose(s, channels, "Down", channel_steps, str(channel_steps + 1))
    s.accessible.click(s.accessible.control(dialog, "push button", "OK"))
    settings_closed(s)


@scenario
def devices_listed_in_another_order(s):
    """The chosen output is found by its name when JACK lists the outputs in another order."""
    program, (first, second) = start_connected(s, [0x00, 0x00], "first", "second")
    choose_second_output(s, 0)
    wait_for(lambda: connected_to(s, second), "the second output to be connected")
    expect_description(s, f"MIDI output: {second.port}, reachable now")
    exit_and_confirm(s, program)
    expect_choice(s, [0x01, 0x00], second.port, "after the choice")

    # The receivers start again in the other order, as after a reboot.
    first.child.stop()
    second.child.stop()
    second = s.start_dump("second")
    first = s.start_dump("first")
    listed = [p for p in s.midi.ports() if p in (first.port, second.port)]
    check(listed == [second.port, first.port], f"JACK lists {listed}")
    program = s.start_program()
    wait_for(lambda: connected_to(s, second), "the second output to be connected again")
    expect_description(s, f"MIDI output: {second.port}, reachable now")
    press_switch(s, "PRE", "POST")
    exit_and_confirm(s, program)
    expect_events(second, [POST])
    expect_events(first, [])
    expect_choice(s, [0x00, 0x00], second.port, "after the next start")


@scenario
def receiver_started_later_can_be_chosen(s):
    """Midi settings counts the outputs afresh: a receiver started after the program is
    listed there, can be chosen, and takes the next press."""
    program, (first,) = start_connected(s, [0x00, 0x00], "first")
    second = s.start_dump("second")
    choose_second_output(s, 0, [first.port, second.port])
    wait_for(lambda: connected_to(s, second), "the later receiver to be connected")
    press_switch(s, "PRE", "POST")
    exit_and_confirm(s, program)
    expect_events(second, [POST])
    expect_events(first, [])
    expect_choice(s, [0x01, 0x00], second.port, "after exit")


@scenario(desks=("alsa",))
def same_output_chosen_again_after_allocated(s):
    """An output that another program holds is "already allocated"; once it is free, the
    same output chosen again in Midi settings opens."""
    s.start_midi()
    dump = s.start_dump()
    # aconnect's exclusive connection holds the receiver's port for Midi Through alone.
    s.midi.aconnect("-e", "14:0", dump.address)
    index = s.midi.index_of(dump.address)
    s.write_settings([index, 0x00])
    program = s.start_program()
    dismiss_box(s, program, ALLOCATED, f'Trelvo: the MIDI output "{dump.port}"{HELD}')
    check(s.alerts() == [], f"more messages: {s.alerts()}")
    check(s.program_connections() == [], "the output was connected")
    s.midi.aconnect("-d", "14:0", dump.address)
    dialog, ports, _ = open_settings(s)
    check(ports.name == dump.port, f'the port list shows "{ports.name}"')
    s.accessible.click(s.accessible.control(dialog, "push button", "OK"))
    settings_closed(s)
    wait_for(lambda: connected_to(s, dump), "the freed output to be connected")
    check(s.alerts() == [], f"messages: {s.alerts()}")
    press_switch(s, "PRE", "POST")
    exit_and_confirm(s, program)
    expect_events(dump, [POST])
    expect_choice(s, [index, 0x00], dump.stable_name, "after exit")


@scenario
def chosen_device_missing_at_start(s):
    """The chosen output is missing: the open error, no output, and the choice is kept for a
    later start that finds it again."""
    s.start_midi()
    first = s.start_dump("first")
    second_port = f"{s.midi.client_name('second')}:input"
    s.write_settings([0x01, 0x05])
    write_names(s, f"1 {second_port}\n")
    program = s.start_program()
    dismiss_box(s, program, OPEN_ERROR, f'Trelvo: the MIDI output "{second_port}"{NOT_LISTED}')
    check(s.alerts() == [], f"more messages: {s.alerts()}")
    check(s.program_connections() == [], "an output was connected")
    expect_description(s, f"No MIDI output is open; {second_port} could not be opened")
    press_switch(s, "PRE", "POST")
    exit_and_confirm(s, program)
    expect_events(first, [])
    expect_choice(s, [0x01, 0x05], second_port, "after a start without it")

    second = s.start_dump("second")
    program = s.start_program()
    wait_for(lambda: connected_to(s, second), "the output to be connected once there")
    check(s.alerts() == [], f"messages: {s.alerts()}")
    press_switch(s, "PRE", "POST")
    exit_and_confirm(s, program)
    expect_events(second, ["b5 4a 7f"])
    expect_choice(s, [0x01, 0x05], second.port, "after it was found")


@scenario
def damaged_name_file(s):
    """A damaged Trelvo.output is not used and stops nothing: the index of Trelvo.ini counts,
    as without it, and the exit writes the file anew."""
    s.start_midi()
    first = s.start_dump("first")
    second = s.start_dump("second")
    s.write_settings([0x01, 0x00])
    for damaged in (f"1 {first.port}".encode(), b"\x00\xff\xfe junk \x01\n"):
        write_names(s, damaged)
        program = s.start_program()
        wait_for(lambda: connected_to(s, second), "the output at the stored index")
        check(s.alerts() == [], f"messages: {s.alerts()}")
        press_switch(s, "PRE", "POST")
        exit_and_confirm(s, program)
        expect_choice(s, [0x01, 0x00], second.port, f"after a start with {damaged!r}")
    expect_events(second, [POST, POST])
    expect_events(first, [])


def ends_without_exit_ok(s, program, within=10.0):
    """The program ends by itself within that many seconds: an "Exit OK" box would hold it
    up."""
    code = program.child.wait(within)
    check(code == 0, f"the program ended with {code}" if code is not None else
          f"the program did not end; it shows {s.accessible.windows()}")


@scenario
def sigterm_saves(s):
    """SIGTERM closes and saves as Exit does, without "Exit OK"."""
    program, (first, second) = start_connected(s, [0x00, 0x00], "first", "second")
    choose_second_output(s, 2)
    wait_for(lambda: connected_to(s, second), "the second output to be connected")
    press_switch(s, "PRE", "POST")
    expect_events(second, ["b2 4a 7f"])
    program.child.process.send_signal(signal.SIGTERM)
    ends_without_exit_ok(s, program)
    expect_choice(s, [0x01, 0x02], second.port, "after SIGTERM")


@scenario
def losing_the_display_saves(s):
    """The X server's end (killed under the program) ends the program as SIGTERM does: the
    choice is saved and the command channel's socket is gone."""
    # Ended by exit(), the program leaves its JACK client behind, and a server in synchronous
    # mode waits for that one about twenty seconds.
    s.start_midi(sync=False)
    first, second = s.start_dump("first"), s.start_dump("second")
    s.write_settings([0x00, 0x00])
    program = s.start_program()
    wait_for(lambda: connected_to(s, first), "the output to be connected")
    choose_second_output(s, 2)
    wait_for(lambda: connected_to(s, second), "the second output to be connected")
    press_switch(s, "PRE", "POST")
    expect_events(second, ["b2 4a 7f"])
    # A window setting, saved only as the program ends.
    s.accessible.click(s.accessible.control(s.main_window(), "menu item", "View"))
    s.accessible.click(s.accessible.control(s.main_window(), "menu item", "Dark stage"))
    check(s.control_socket().exists(), "the command channel's socket is not there")
    s.x_server.process.kill()
    code = program.child.wait(10)
    check(code is not None, "the program did not end once the X server was gone")
    said = program.child.output()
    check("The X11 connection broke" in said, f"the program said: {said}")
    expect_choice(s, [0x01, 0x02], second.port, "after the X server's end")
    conf = s.folder / ".config" / "Trelvo" / "Trelvo.conf"
    kept = conf.read_text() if conf.exists() else ""
    check("darkStage=true" in kept, f"Trelvo.conf after the X server's end: {kept!r}")
    check(not s.control_socket().exists(), "the command channel's socket is left behind")


def saved_while_stopped(s, dump, end):
    """With the output connected and the files gone, jackd is stopped and end() ends the
    program: the files are written anew all the same."""
    (s.work / "Trelvo.ini").unlink()
    (s.work / "Trelvo.output").unlink()
    s.midi.pause()
    end()
    expect_choice(s, [0x00, 0x03], dump.port, "after an end while jackd was stopped")


@scenario
def stopped_server_never_holds_the_window(s):
    """A stopped JACK server (SIGSTOP) never holds the window. Started while it is stopped, the
    program comes up without the output; once the server runs on, the output opens by itself
    and takes the presses. With the server stopped again, Exit says "Exit OK" within two
    seconds, and SIGTERM ends the program within two seconds; each saves."""
    # A program that ends while the server is stopped leaves its client behind, and a server
    # in synchronous mode waits for that one about twenty seconds once it runs on.
    s.start_midi(sync=False)
    dump = s.start_dump()
    s.write_settings([0x00, 0x03])
    write_names(s, f"0 {dump.port}\n")
    s.midi.pause()
    started = time.monotonic()
    program = s.start_program()
    took = time.monotonic() - started
    check(took <= 3, f"the window took {took:.1f} s to appear")
    # The server lists nothing, the chosen output included.
    s.dismiss_alert(NO_PORT)
    s.dismiss_alert(OPEN_ERROR)
    # The program's client opens as soon as the server runs on.
    with ClientLock():
        s.midi.resume()
        wait_for(lambda: connected_to(s, dump), "the output to be opened once jackd runs")
    check(s.alerts() == [], f"messages: {s.alerts()}")
    press_switch(s, "PRE", "POST")
    expect_events(dump, ["b3 4a 7f"])
    saved_while_stopped(s, dump, lambda: exit_and_confirm(s, program, within=2))

    s.midi.resume()
    wait_for(lambda: not s.midi.observer.has_client("Trelvo"), "the ended program's client to go")
    program = s.start_program()
    wait_for(lambda: connected_to(s, dump), "the output to be connected")
    press_switch(s, "PRE", "POST")
    expect_events(dump, ["b3 4a 7f", "b3 4a 7f"])

    def terminate():
        program.child.process.send_signal(signal.SIGTERM)
        ends_without_exit_ok(s, program, 2)
    saved_while_stopped(s, dump, terminate)


@scenario
def logout_saves(s):
    """A desktop's logout over XSMP: its save request writes the session's choice at once; a
    logout that is cancelled leaves the program working; the order to quit that ends a logout
    ends it without "Exit OK"."""
    manager = SessionManager(s, s.session_manager)
    program, (first, second) = start_connected(s, [0x00, 0x00], "first", "second",
                                               env={"SESSION_MANAGER": manager.address})
    manager.wait_for("registered")
    manager.wait_for("save-done 1")  # the first save XSMP asks of every new client
    expect_settings(s, [0x00, 0x00], "before the logout")
    choose_second_output(s, 3)
    wait_for(lambda: connected_to(s, second), "the second output to be connected")

    manager.send("logout")
    manager.wait_for("save-done 1", 2)
    expect_choice(s, [0x01, 0x03], second.port, "once the logout's save is done")
    manager.send("cancel")
    press_switch(s, "PRE", "POST")
    expect_events(second, ["b3 4a 7f"])
    check(program.child.running() and s.alerts() == [], "the cancelled logout ended something")

    manager.send("logout")
    manager.wait_for("save-done 1", 3)
    manager.send("die")
    ends_without_exit_ok(s, program)
    manager.wait_for("closed")
    expect_choice(s, [0x01, 0x03], second.port, "after the logout")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("name", nargs="?")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--program")
    parser.add_argument("--screenshots")
    parser.add_argument("--session-manager")
    parser.add_argument("--desk", default="jack", choices=sorted(Scenario.DESKS))
    parser.add_argument("--timeout", type=float, default=90)
    args = parser.parse_args()
    if args.list:
        print("\n".join(f"{desk} {name}" for name, function in SCENARIOS.items()
                        for desk in function.desks))
        return 0
    if args.name not in SCENARIOS or not args.program:
        parser.error("name a scenario (--list shows them) and --program")
    if args.desk not in SCENARIOS[args.name].desks:
        parser.error(f"{args.name} does not run on {args.desk}")

    def out_of_time(*_):
        raise ScenarioFailure(f"the scenario took longer than {args.timeout:.0f} s")
    signal.signal(signal.SIGALRM, out_of_time)
    signal.signal(signal.SIGTERM, out_of_time)
    signal.alarm(int(args.timeout))

    with Scenario(args.name, args.program, args.screenshots, args.desk,
                  SCENARIOS[args.name].screen) as s:
        s.session_manager = args.session_manager
        SCENARIOS[args.name](s)
    print(f"{args.name} ({args.desk}): passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
