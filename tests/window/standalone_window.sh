#!/usr/bin/env bash
# Uses the Standalone as a person would, in a real window on a virtual display, with real mouse and
# keyboard events (xdotool): drags, double-clicks, turns the wheel, clicks, hovers, presses Tab,
# arrows, page keys and Space. After each step it compares the window with the panel the editor
# draws offscreen for the settings the step should have made, and after closing the window it
# reads the parameter values back from the state the Standalone saved.
#
# Each wait polls for what it waits for, however long that takes on a busy machine; the test
# runner's timeout is the only limit. Nothing depends on how fast anything happens: no input is sent
# on a timer, each wheel notch waits for the one before to show, a double-click reaches the X
# server in one piece, keys do not repeat however late a key's release arrives, and the keyboard is
# used only once the X server has given the window the focus. Every step is logged as it starts, with
# the X events the Standalone has received while a step waits (window-events.log beside the kept
# capture window.png, in the build's test folder, holds them all), so a timeout's output says at
# which step it stopped, what the window showed and what reached it.
#
# Usage (through xvfb-run): standalone_window.sh STANDALONE WINDOW_CHECK
set -u
app="$1"
check="$2"
scratch="$(mktemp -d)"
log="$scratch/standalone.log"
kept="$PWD/window.png"
events="$PWD/window-events.log"
pid=""
recorder=""
began=$SECONDS
trap '[[ -n "$recorder" ]] && kill "$recorder" 2>/dev/null; [[ -n "$pid" ]] && kill "$pid" 2>/dev/null; rm -rf "$scratch"' EXIT
: >"$events"

# The Standalone keeps its settings and the plug-in's state under the home folder.
export HOME="$scratch"
export XDG_CONFIG_HOME="$scratch/.config"

die() {
    echo "FAILED: $*"
    [[ -f "$log" ]] && cat "$log"
    exit 1
}

alive() { kill -0 "$pid" 2>/dev/null; }

step=0
# Names the next step in the output as it begins, with the test's time so far.
step() {
    step=$((step + 1))
    echo "[$((SECONDS - began)) s] step $step: $*"
}

# The events the Standalone received since the last call, indented; each is shown once.
shown_events=0
new_events() {
    local total
    total=$(wc -l <"$events")
    ((total > shown_events)) && sed -n "$((shown_events + 1)),${total}p" "$events" | sed 's/^/    event /'
    shown_events=$total
}

# until_true DESCRIPTION COMMAND...: runs the command until it succeeds.
until_true() {
    local what="$1"
    shift
    echo "  waiting until $what"
    local seen=""
    until "$@" >"$scratch/last" 2>&1; do
        alive || die "the Standalone exited while waiting until $what"
        # Each new answer is shown once, with what reached the window meanwhile, so a step that
        # never comes says how far it got.
        if [[ "$(cat "$scratch/last")" != "$seen" ]]; then
            seen="$(cat "$scratch/last")"
            echo "  not yet: $seen"
            new_events
        fi
        sleep 0.1
    done
    new_events >/dev/null
}

# Panel bounds of the controls, as the editor lays them out.
inputGain=(554 65 64 64)
compress=(170 150 160 160)
outputGain=(522 182 128 128)
inputXfmr=(40 360 40 22)
sideChain=(170 360 40 22)
mode=(290 360 40 22)
autoGain=(566 360 40 22)
outputXfmr=(730 360 40 22)

snapshot() { # NAME ID=VALUE...: the panel drawn offscreen for these settings
    local name="$1"
    shift
    "$check" snapshot "$scratch/$name.png" "$@" || die "no snapshot for $name"
}

shows() { # NAME: the window shows that panel, pixel for pixel
    "$check" match "$win" "$panelX,$panelY" "$scratch/$1.png" --keep "$kept"
}

shows_except() { # NAME X Y W H: ... except inside that rectangle, which differs
    "$check" match "$win" "$panelX,$panelY" "$scratch/$1.png" --differs-in "$2,$3,$4,$5" --keep "$kept"
}

# Window coordinates of a point of the panel.
mouse_to() { xdotool mousemove --window "$win" $((panelX + $1)) $((panelY + $2)); }
centre_of() { echo $(($1 + $3 / 2)) $(($2 + $4 / 2)); }
mouse_away() { xdotool mousemove 0 0; } # the screen's corner, outside the centred window

# Starts the Standalone, waits until its window is mapped (xdotool asks the X server for viewable
# windows), and records the events it receives from then on.
start() {
    step "start the Standalone"
    "$app" >"$log" 2>&1 &
    pid=$!
    win=""
    echo "  waiting for its window to be mapped"
    while [[ -z "$win" ]]; do
        alive || die "the Standalone exited before its window appeared"
        win="$(xdotool search --onlyvisible --name '^TQ4R Compressor$' 2>/dev/null | head -1)"
        [[ -z "$win" ]] && sleep 0.1
    done
    echo "--- window $win of a new Standalone" >>"$events"
    "$check" events "$win" >>"$events" 2>&1 &
    recorder=$!
    until grep -q "^recording the events of .* $win\$" "$events"; do
        kill -0 "$recorder" 2>/dev/null || die "cannot record the Standalone's events: $(tail -1 "$events")"
        sleep 0.1
    done
    new_events >/dev/null
}

# Closes the window with its own close button, as a person would, and waits for the exit.
close() {
    step "close the window with its close button"
    eval "$(xdotool getwindowgeometry --shell "$win")"
    xdotool mousemove --window "$win" $((WIDTH - 16)) 13 click 1
    echo "  waiting for the Standalone to exit"
    while alive; do sleep 0.1; done
    wait "$pid"
    pid=""
    kill "$recorder" 2>/dev/null
    wait "$recorder" 2>/dev/null
    recorder=""
}

# expect_state ID=VALUE...: the saved plug-in state holds these values, as the plug-in reads it.
expect_state() {
    local settings
    settings="$(find "$HOME" -name '*.settings' | head -1)"
    [[ -n "$settings" ]] || die "the Standalone saved no settings"
    "$check" state "$settings" >"$scratch/state" || die "no plug-in state in $settings"
    cat "$scratch/state"
    local pair id value actual
    for pair in "$@"; do
        id="${pair%%=*}"
        value="${pair#*=}"
        actual="$(awk -v id="$id" '$1 == id { print $2 }' "$scratch/state")"
        awk -v a="$actual" -v e="$value" 'BEGIN { d = a - e; exit !(a != "" && d < 0.0005 && d > -0.0005) }' \
            || die "$id is ${actual:-missing}, expected $value"
    done
}

#==================================================================================================
# A key held down while its sender waits for the processor would repeat; the test types each key
# once, so the display never repeats one.
"$check" autorepeat off || die "cannot turn key autorepeat off"

echo "--- a new user with the mouse"
step "draw the panels each step should show"
snapshot fresh
snapshot hovered --bubble Compress
snapshot dragging --bubble Compress COMPRESS_RATIO=3.86
snapshot dragged COMPRESS_RATIO=3.86
snapshot dragged-again COMPRESS_RATIO=2.48
snapshot wheeled-once COMPRESS_RATIO=2.48 INPUT_GAIN=0.7
snapshot wheeled COMPRESS_RATIO=2.48 INPUT_GAIN=1.4
snapshot switched COMPRESS_RATIO=2.48 INPUT_GAIN=1.4 SIDE_CHAIN=1 MODE=1

start
step "find the panel in the window"
echo "  waiting until the window shows the fresh panel"
until "$check" locate "$win" "$scratch/fresh.png" >"$scratch/at" 2>/dev/null; do
    alive || die "the Standalone exited before it showed its panel"
    sleep 0.1
done
read -r panelX panelY <"$scratch/at"
echo "  the panel is at $panelX,$panelY in the window"

# Hovering shows the value bubble (1:1.1) beside the knob, as the editor draws it offscreen. The
# bubble hides two seconds after the pointer stops, so the pointer keeps moving by a pixel, from a
# loop of its own, while this waits: the bubble stays up however slowly the window is captured.
step "hover over Compress"
read -r cx cy < <(centre_of "${compress[@]}")
touch "$scratch/nudging"
(
    nudge=0
    while [[ -f "$scratch/nudging" ]]; do
        nudge=$((1 - nudge))
        mouse_to $((cx + nudge)) "$cy"
        sleep 0.2
    done
) &
nudger=$!
until_true "hovering over Compress shows its bubble" shows hovered
rm -f "$scratch/nudging"
wait "$nudger" # its last move is made before the drag begins

# Dragging up by 100 pixels turns the ratio through 0.4 of its range (250 pixels span it all):
# 1.1 + 0.4 * 6.9 = 3.86, which the bubble shows as 1:3.9.
step "drag Compress up by 100 pixels"
mouse_to "$cx" "$cy"
xdotool mousedown 1
xdotool mousemove_relative -- 0 -100
until_true "the drag turns Compress to 3.86 with its bubble showing 1:3.9" shows dragging
xdotool mouseup 1
mouse_away
until_true "the knob rests at 3.86 once the mouse has left" shows dragged

# A double-click returns it to its default. Both clicks go to the X server at once: the framework
# counts two clicks as a double-click only if they arrive within its timeout of each other.
step "double-click Compress"
"$check" click "$win" "$((panelX + cx)),$((panelY + cy))" 2 || die "cannot click the window"
mouse_away
until_true "a double-click returns Compress to 1.1" shows fresh

# Half that drag from the default: 1.1 + 0.2 * 6.9 = 2.48.
step "drag Compress up by 50 pixels"
mouse_to "$cx" "$cy"
xdotool mousedown 1
xdotool mousemove_relative -- 0 -50
xdotool mouseup 1
mouse_away
until_true "a drag of 50 pixels turns Compress to 2.48" shows dragged-again

# Each wheel notch moves the knob by 0.15 of a notch's 50/256 share of the range (24 dB),
# 0.703 dB, snapped to the 0.1 dB step: two notches make 1.4 dB. The second notch waits until the
# first shows: the framework ignores a wheel event stamped with the same time as the one before,
# which two notches sent while the X server waits for the processor can be.
step "turn the wheel over Input Gain, one notch and then another"
read -r gx gy < <(centre_of "${inputGain[@]}")
mouse_to "$gx" "$gy"
xdotool click 4
until_true "one wheel notch raises the input gain to 0.7 dB" shows wheeled-once
xdotool click 4
mouse_away
until_true "two wheel notches raise the input gain to 1.4 dB" shows wheeled

step "click Side-Chain and Mode"
read -r sx sy < <(centre_of "${sideChain[@]}")
mouse_to "$sx" "$sy"
xdotool click 1
read -r mx my < <(centre_of "${mode[@]}")
mouse_to "$mx" "$my"
xdotool click 1
mouse_away
until_true "clicks turn Side-Chain on and Mode to B" shows switched

close
step "read the saved state"
expect_state INPUT_GAIN=1.4 COMPRESS_RATIO=2.48 SIDE_CHAIN=1 MODE=1 OUTPUT_GAIN=0 AUTO_GAIN=0 INPUT_XFMR=0 OUTPUT_XFMR=0

#==================================================================================================
echo "--- the same user with the keyboard, in the next session"
step "draw the panels each step should show"
restored=(COMPRESS_RATIO=2.48 INPUT_GAIN=1.4 SIDE_CHAIN=1 MODE=1)
snapshot stepped "${restored[@]}" OUTPUT_GAIN=1.3
snapshot auto-level "${restored[@]}" OUTPUT_GAIN=1.3 AUTO_GAIN=1
snapshot side-chain-off "${restored[@]}" OUTPUT_GAIN=1.3 AUTO_GAIN=1 SIDE_CHAIN=0
snapshot wrapped "${restored[@]}" OUTPUT_GAIN=1.3 AUTO_GAIN=1 SIDE_CHAIN=0 OUTPUT_XFMR=1
snapshot clicked "${restored[@]}" OUTPUT_GAIN=1.3 AUTO_GAIN=1 SIDE_CHAIN=0 OUTPUT_XFMR=1 INPUT_XFMR=1

start
step "see the settings of the last session"
until_true "the window shows the settings of the last session" "$check" match "$win" "$panelX,$panelY" "$scratch/switched.png"

# The window takes the keyboard focus as a click on its title would give it; nothing on the panel
# has focus yet, so the first Tab enters the panel at its first control, with a focus mark. Keys
# are typed only once the X server has given the window the focus, so they cannot go elsewhere.
step "give the window the keyboard focus"
xdotool windowfocus "$win"
focused() { [[ "$(xdotool getwindowfocus -f)" == "$win" ]] || { echo "the focus is on $(xdotool getwindowfocus -f)"; return 1; }; }
until_true "the X server gives the window the keyboard focus" focused

step "Tab into the panel"
xdotool key Tab
until_true "Tab marks Input Gain" shows_except switched "${inputGain[@]}"

# Tab follows the reading order: Compress, then Output. Arrows step 0.1 dB, Page Up ten steps.
step "Tab twice, to Output"
xdotool key Tab Tab
until_true "two more Tabs mark Output" shows_except switched "${outputGain[@]}"
step "step Output with arrows and Page Up"
xdotool key Up Up Right Down Up Prior
until_true "three steps and a page raise Output to 1.3 dB" shows_except stepped "${outputGain[@]}"

# On along the switch row to Auto Level; Space turns it on.
step "Tab on to Auto Level and press Space"
xdotool key Tab Tab Tab Tab space
until_true "Space on Auto Level turns it on" shows_except auto-level "${autoGain[@]}"

# Back two to Side-Chain, which Space turns off.
step "Shift-Tab back to Side-Chain and press Space"
xdotool key shift+Tab shift+Tab space
until_true "Shift-Tab twice and Space turn Side-Chain off" shows_except side-chain-off "${sideChain[@]}"

# Back past the first control wraps round to the last, Output Xfmr.
step "Shift-Tab round to Output Xfmr and press Space"
xdotool key shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab space
until_true "Shift-Tab wraps round to Output Xfmr, which Space turns on" shows_except wrapped "${outputXfmr[@]}"

# A click moves the focus without a mark: the panel looks exactly as it would untouched.
step "click Input Xfmr"
read -r ix iy < <(centre_of "${inputXfmr[@]}")
mouse_to "$ix" "$iy"
xdotool click 1
mouse_away
until_true "a click turns Input Xfmr on and leaves no focus mark" shows clicked

close
step "read the saved state"
expect_state INPUT_GAIN=1.4 COMPRESS_RATIO=2.48 SIDE_CHAIN=0 MODE=1 OUTPUT_GAIN=1.3 AUTO_GAIN=1 INPUT_XFMR=1 OUTPUT_XFMR=1
echo "[$((SECONDS - began)) s] passed"
