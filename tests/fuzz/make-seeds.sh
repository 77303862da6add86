#!/usr/bin/env bash
# Writes the seed corpora in corpus/, one file a case, in each target's input format (see the
# head of each *_fuzz.cpp). The key sequences are those the terminals send for their keys;
# the patterns are the trainer's own and the notation's edge cases. Run it after changing a
# format; the fuzzers only read the seeds, and keep what they find in the build folder.
set -euo pipefail
cd "$(dirname "$0")/corpus"
rm -f key_decoder/* escape_parser/* terminal_answers/* line_editor/* line_input/* tone_pattern/*

# Bytes given as printf %b escapes ("\e[A"); hex() turns numbers into bytes.
bytes() { printf '%b' "$1"; }
hex() { for n in "$@"; do printf "\\x$(printf %02x "$n")"; done; }
repeat() { local i; for ((i = 0; i < $2; i++)); do printf '%s' "$1"; done; }

# --- key decoder: a flags byte, then reads of (delay in ms, byte count, bytes).
read_() { # delay bytes
  local count
  count=$(bytes "$2" | wc -c)
  hex "$1" "$count"
  bytes "$2"
}
reads() { # pairs of delay and bytes
  while (($#)); do
    read_ "$1" "$2"
    shift 2
  done
}
# The escape-sequence parser reads the same format without key strings: each of these is
# its seed too.
decoder() { # name flags then pairs of delay and bytes
  local name=$1 flags=$2
  shift 2
  { hex "$flags"; reads "$@"; } >"key_decoder/$name"
  cp "key_decoder/$name" "escape_parser/$name"
}
parser() { # name flags then pairs of delay and bytes: a seed of the parser alone
  local name=$1 flags=$2
  shift 2
  { hex "$flags"; reads "$@"; } >"escape_parser/$name"
}
# A terminal description's key strings: triples of key (0 Up .. 3 Left, 4 Home, 5 End,
# 6 PgUp, 7 PgDn, 8 Ins, 9 Del, 10 Shift-Tab, 11 F1 .. 22 F12), modifier and bytes; "--"
# then the reads.
described() { # name flags triples -- pairs
  local name=$1 flags=$2 count=0 i
  shift 2
  local -a entries=()
  while [ "$1" != -- ]; do
    entries+=("$1" "$2" "$3")
    count=$((count + 1))
    shift 3
  done
  shift
  {
    hex $((flags | 4)) "$count"
    for ((i = 0; i < ${#entries[@]}; i += 3)); do
      hex "${entries[i]}" "${entries[i + 1]}" "$(bytes "${entries[i + 2]}" | wc -c)"
      bytes "${entries[i + 2]}"
    done
    reads "$@"
  } >"key_decoder/$name"
}
decoder xterm-cursor-keys 0 30 '\e[A' 30 '\e[B' 30 '\e[C' 30 '\e[D' 30 '\eOA' 30 '\eOD' \
  30 '\e[H' 30 '\e[F' 30 '\eOH' 30 '\eOF'
decoder xterm-editing-keys 0 30 '\e[2~' 30 '\e[3~' 30 '\e[5~' 30 '\e[6~'
decoder xterm-modifiers 0 30 '\e[1;5D' 30 '\e[1;5C' 30 '\e[1;5H' 30 '\e[1;5F' 30 '\e[5;5~' \
  30 '\e[6;5~' 30 '\e[1;2A' 30 '\e[1;3B' 30 '\e[3;5~' 30 '\e[1;7C' 30 '\e[Z'
decoder xterm-function-keys 0 30 '\eOP' 30 '\eOQ' 30 '\eOR' 30 '\eOS' 30 '\e[15~' 30 '\e[17~' \
  30 '\e[18~' 30 '\e[19~' 30 '\e[20~' 30 '\e[21~' 30 '\e[23~' 30 '\e[24~' 30 '\e[1;2P' \
  30 '\e[15;5~' 30 '\e[24;3~' 30 '\eO5P'
decoder xterm-alt-keys 0 30 '\eq' 30 '\eL' 30 '\e1' 30 '\e0' 30 '\e-' 30 '\e\r' 30 '\e\x7f' \
  30 '\e['
decoder xterm-keypad 0 30 '\eOM' 30 '\eOj' 30 '\eOk' 30 '\eOp' 30 '\eOy' 30 '\eOX'
decoder linux-console 0 30 '\e[[A' 30 '\e[[B' 30 '\e[[E' 30 '\e[1~' 30 '\e[4~' 30 '\e[2~' \
  30 '\e[3~' 30 '\e[5~' 30 '\e[6~' 30 '\e[25~' 30 '\e[34~' 30 '\e\t' 30 '\e[G'
decoder screen 0 30 '\e[1~' 30 '\e[4~' 30 '\eOA' 30 '\eOB' 30 '\eOP' 30 '\e[17~' 30 '\e[Z'
decoder tmux 0 30 '\e[1;5D' 30 '\eOd' 30 '\eOc' 30 '\e[1;2P' 30 '\e[1;5H' 30 '\e[6;5~'
decoder rxvt 0 30 '\e[7~' 30 '\e[8~' 30 '\e[7^' 30 '\e[8^' 30 '\e[5^' 30 '\e[11~' 30 '\e[14~' \
  30 '\e[11^' 30 '\e[23$' 30 '\e[11@' 30 '\e[2$' 30 '\e[a' 30 '\e[d' 30 '\eOa' 30 '\eOd'
decoder typed-words 0 100 's' 120 'o' 90 's' 200 '\r' 300 'paris paris\r'
decoder control-keys 0 20 '\x7f\x08\t\n\r\x03\x1a\x13\x11\x16\x1d\x1c\x12\x14\x00'
decoder utf8-characters 0 30 '\xc3\xa9' 30 '\xe2\x98\xba' 30 '\xe2\x96\x88' 30 '\xc2\xbd' \
  30 '\xc2\xa0' 30 '\xe2\x8c\x82' 30 '\xf0\x9f\x98\x80' 30 '\e\xc3\xa9'
decoder lone-esc 0 0 '\e' 50 '' 50 '[A' 0 '\eO' 60 ''
decoder split-sequence 0 0 '\e' 5 '[1;5' 5 'D' 0 '\e[2' 39 '~'
decoder esc-twice 0 0 '\e\e[A' 0 '\e\e' 45 ''
decoder paste 0 0 'A whole line pasted in one read, ended by Enter\r'
decoder bracketed-paste 0 0 '\e[200~abc\e[201~'
decoder mouse-report 0 0 '\e[<0;12;5M' 0 '\e[?1;2c'
decoder latin1 1 30 '\xe9\xa0abc' 30 '\e\xe9'
decoder caps-lock 2 30 'Hello' 30 '\eq' 30 'Z9'
# kitty 0.26.5's reports with the keyboard protocol's flags 24 pushed, the keyboard's own lock
# on for some, as recorded; and forms of the protocol that it did not send.
decoder kitty-protocol 10 30 '\e[97;;97u' 30 '\e[57441u' 30 '\e[97;2;65u' 30 '\e[97;65;65u' \
  30 '\e[97;66;97u' 30 '\e[99;5u' 30 '\e[97;3u' 30 '\e[27u' 30 '\e[13u' 30 '\e[127u' \
  30 '\e[1;65A' 30 '\e[1;69D' 30 '\e[1;65P' 30 '\e[57404;129;53u' 30 '\e[167;129u' \
  30 '\e[P' 30 '\e[97;1:3u' 30 '\e[0;;97:98u' 30 '\e[57417u' 30 '\e\r'
parser broken-off 0 0 '\e[1\x03' 0 '\e[1\ex' 0 '\e[2\x7fz' 0 '\eO5\x1b\x1b' 60 ''
parser overlong 0 0 '\e[1;2;3;4;5;6;7;8;9~' 0 '\e[?1049h' 0 '\e[>0;1 q' 0 '\e[[1A'
parser utf8-ill-formed 0 0 '\xe0\x81\xa1' 0 '\xed\xa0\x80' 0 '\xf4\x90\x80\x80' 0 '\xc3' 50 ''
described xterm-terminfo 0 0 1 '\eOA' 1 1 '\eOB' 2 1 '\eOC' 3 1 '\eOD' 4 1 '\eOH' 5 1 '\eOF' \
  3 5 '\e[1;5D' 11 1 '\eOP' 22 3 '\e[24;3~' -- 30 '\eOA' 30 '\e[1;5D' 30 '\eOP' 30 '\e[A' \
  30 '\e[24;3~' 0 '\eO' 50 ''
described rxvt-terminfo 0 4 1 '\e[7~' 5 1 '\e[8~' 10 1 '\e[Z' 11 1 '\e[11~' 21 1 '\e[23~' \
  9 2 '\e[3$' 4 2 '\e[7$' -- 30 '\e[7~' 30 '\e[7$' 30 '\e[11~' 30 '\e[3$' 30 '\e[8^'
described linux-terminfo 0 11 1 '\e[[A' 15 1 '\e[[E' 4 1 '\e[1~' 5 1 '\e[4~' 10 1 '\e\t' \
  -- 30 '\e[[A' 30 '\e[[E' 30 '\e[1~' 30 '\e\t'
described prefix-strings 0 4 1 '\e[1' 3 5 '\e[1;5D' 0 3 '\e[1;3A' -- 0 '\e[1;5D' 0 '\e[1' 60 ''

# --- terminal answers: reads (delay in ms, byte count, bytes) of what terminals send back
# after the cursor questions, recorded from each, and answers that come late, split or slow.
answers() { # name then pairs of delay and bytes
  local name=$1
  shift
  reads "$@" >"terminal_answers/$name"
}
answers xterm 0 '\eP1$r2 q\e\\\e]12;rgb:0000/0000/0000\e\\\e[?64;1;2;6;9;15;16;17;18;21;22;28c' \
  1 '\e]12;rgb:aaaa/aaaa/aaaa\e\\\e]12;rgb:0000/0000/0000\e\\\e[?64;1;2;6;9;15;16;17;18;21;22;28c'
answers vte 25 '\eP1$r0 q\e\\\e]12;rgb:ffff/ffff/ffff\e\\\e[?65;1;9c'
answers kitty 4 '\eP1$r1 q\e\\\e]12;rgb:cccc/cccc/cccc\e\\\e[?0u\e[?62;c'
answers alacritty 13 '\e]12;rgb:0000/0000/0000\e\\\e[?6c' 2 '\e]12;rgb:aaaa/aaaa/aaaa\e\\\e[?6c'
answers st 0 '\e]12;rgb:cccc/cccc/cccc\a\e[?6c'
answers mlterm 0 '\eP1$r2 q\e\\\e[?63;1;2;3;4;6;7;15;18;22;29c'
answers rxvt-unicode 0 '\e[?1;2c'
answers tmux 0 '\e[?1;2c' 0 '\e]12;rgb:aaaa/aaaa/aaaa\e\\\e[?1;2c'
answers libvterm 0 '\eP1$r1 q\e\\\e[?1;2c'
answers invalid-request 0 '\eP0$r\e\\\e[?1;2c'
answers keys-between 0 'a\e[A\eP1$r4 q\e\\b\e\e]12;rgb:1/2/3\e\\c\e[?1;2c\eP'
answers broken-off 0 '\e]12;rgb:1/2/3\e[2J\e\\\eP1$r2\x18x\e'
answers late-and-twice 200 '\e]12;rgb:1/2/3\e\\\e[?1;2c' 50 '\e]12;rgb:1/2/3\e\\\e[?1;2c'
answers split 0 '\eP1$r2 q\e\\\e]12;rgb:12' 150 '34/5678/9abc\e\\\e[?1;2c'
answers dribbled 5 '\e' 5 ']' 5 '1' 5 '2' 5 ';' 5 'r' 5 'g' 5 'b' 5 ':' 5 '1' 5 '/' 5 '2' 5 '/' \
  5 '3' 5 '\a'
answers unterminated 0 '\e]12;rgb:1/2/3' 250 'ab\r'
answers alt-keys 0 '\eP' 250 '\e]' 250 '\eP' 10 'sos\r'

# --- line editor: row, column, prompt length, colours, then keys: 0xFF a pause, 0x00 and a
# scan code an extended key, 0x00 0xFE and a code that code come as text.
P='\xff'
LEFT='\x00\x4b' RIGHT='\x00\x4d' HOME='\x00\x47' END='\x00\x4f' INS='\x00\x52' DEL='\x00\x53'
CLEFT='\x00\x73' CRIGHT='\x00\x74' CEND='\x00\x75'
editor() { # name row column prompt-length colours keys
  { hex "$2" "$3" "$4" "$5"; bytes "$6"; } >"line_editor/$1"
}
# No scene and no keys: the end of input at the first key.
: >line_editor/empty
editor typed-ahead 4 0 12 7 'sos\rparis\r'
editor key-by-key 4 0 12 7 "s${P}o${P}s${P}\r"
editor insert-and-overwrite 9 0 20 7 "abcdef${LEFT}${LEFT}${LEFT}${INS}XY${END}${HOME}${DEL}Z\r"
editor backspace-at-start 2 0 0 7 "abc\x0b\x08${P}\x08\r"
editor word-moves 2 0 0 7 "one two, three${CLEFT}${P}${CLEFT}${CRIGHT}\x02\x06\r"
editor tab-and-right 2 4 3 7 "\tab\t${RIGHT}${RIGHT}${P}${RIGHT}\r"
editor delete-keys 2 0 0 7 "keep this\x0b\x06\x05\rgone\x1bnew\x15${CEND}\r"
editor too-long 5 0 0 7 "$(repeat x 250)${P}$(repeat y 10)${P}z\r"
editor end-of-row 6 69 11 7 "abc${LEFT}${RIGHT}\r"
editor bottom-row 23 0 0 0x17 "$(repeat w 200)${HOME}${P}${END}${P}\x08\r"
editor refused-keys 3 0 0 7 "\x00\x48\x00\x50\x07\x0c\x00\x3b\x00\x54\x00\x10\x00\x0f\x1e\r"
editor key-labels 3 0 0 7 "\x14a\x14\r"
editor break 3 0 0 7 "abc\x0b\x03"
editor control-glyphs 3 0 0 7 "\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a\x7f\r"
editor high-codes 3 0 0 0x70 "\x80\xb0\xdb\xfc\xfd\xfe\x00\x00\x00\xff\r"
# Glyphs come as text: ♥ ☺ § ¶ ♪ ♣, typed or refused, never the control keys of their codes.
T='\x00\xfe'
editor glyphs-as-text 3 0 0 7 "a${T}\x03${T}\x01${T}\x15b${T}\x14${P}${T}\x0d${T}\x05c\r"

# --- line input: request flags and prompt, room for texts, row, column, then the bytes of
# redirected standard input.
lines() { # name flags room row column bytes
  { hex "$2" "$3" "$4" "$5"; bytes "$6"; } >"line_input/$1"
}
# No scene (a request with no room) and no bytes: the end of input at the first key.
: >line_input/empty
lines menu-choice 0x01 0x80 2 0 't\r'
lines blanks 0x01 0x80 2 0 '  sos  \rs o s\r\r   \r'
lines quoted 0x09 0x80 2 0 '"a,b"\r"open\r  "x"  \r'
lines redo 0x05 0x80 2 0 'a,b\r"q" x\rok\r'
lines out-of-room 0x01 3 2 0 'abcd\rabc\r'
lines question-mark 0x00 0x80 2 0 'yes\r'
lines cursor-kept 0x03 0x80 2 0 'abc\rdef\r'
lines crlf-file 0x05 0x80 2 0 'A\r\nB\r\nC\r\n'
lines editing-bytes 0x09 0x80 2 0 'abc\x1dX\x0b\x08\x05ok\x1cz\x12Q\r'
lines full-line 0x0d 0x80 2 0 "$(repeat a 256)\r"
lines break 0x01 0x80 2 0 'abc\x03'
lines no-enter 0x01 0x80 2 0 'abc'
lines bottom-redo 0x01 0x80 23 0 'a,b\ra,b\r"a" b\rfine\r'

# --- tone patterns: the pattern, then string variables 1-3, each after a line feed.
# References: "X" or "=" and a type code (3 a string, 2, 4, 8 a number) and a handle.
tone() { bytes "$2" >"tone_pattern/$1"; }
dot=' L24 A P24' dash=' L8 A P24' close=' P24 P24'
tone tempo-45 'T45'
tone tempo-120 'T120'
tone tempo-180 'T180'
tone letter-a "O3${dot}${dash}${close}"
tone letter-s "O3${dot}${dot}${dot}${close}"
tone letter-o "O3${dash}${dash}${dash}${close}"
tone letter-q "O3${dash}${dash}${dot}${dash}${close}"
tone digit-0 "O3${dash}${dash}${dash}${dash}${dash}${close}"
tone word-gap 'P24 P24 P24 P24'
tone sign-off-start "T180O3${dash}${dash}${dot}${dot}${dot}${close}"
tone lower-case 't120o3l24a'
tone accidentals 'O3 A- C# D+ E- G# B- F+'
tone numbered-notes 'N37;8 N0 N84 N1. N 12'
tone articulation 'MS A. ML A.. MN L64 A P1 MF'
tone separators 'A;B A,B'
tone five-digits 'T00120'
tone five-digits-inside 'T00120 A'
tone out-of-range 'L64 T32 O0 O6 N84 L0'
tone octave-steps 'O0 < > O6 > <'
tone background "MB T255 L64 $(repeat A 50)"
tone queue-full "T255 L64 $(repeat 'A P64 ' 30)"
tone longest-rest 'T32 P1.. MB'
tone nested 'X\x03\x01\x00 A\nO3 L24 A X\x03\x02\x00\nP24'
tone nested-too-deep 'X\x03\x01\x00\nAX\x03\x01\x00'
tone numbers 'T=\x04\x10\x00 L=\x08\x11\x00 A O=\x02\x13\x00'
tone number-not-a-string 'X\x02\x10\x00'
tone string-not-a-number 'T=\x03\x01\x00\nA'
tone no-such-variable 'X\x03\x09\x00'
tone short-reference 'X\x03'
