"""A hand-kept script, line for line as Harvex lays it out, for testing the simulator alone.

write_script(config, bulletins, conference_entries) returns the bytes of a full script
for the given configuration values (a dict of the configuration keys) and bulletins;
write_no_news() the short script. The simulator's own tests run these against the
simulated board, so the interpreter and the board are shown to work before, and
independently of, the script the program writes.
"""

WIDTH = 80
GAP = 3
TITLE = [";", "; Harvex 1.5 - Bulletin Capture Script by Tarnwick",
         "; Free software: you may copy and share it; it comes with no warranty.", ";"]


def aligned(command, comment):
    room = WIDTH - GAP - len(command)
    comment = comment[:max(room, 0)]
    return command + comment.rjust(WIDTH - len(command))


def _fill(template, value, keep_after_leading):
    """Puts value in the place of the first % of template (runs of % count as one)."""
    pieces = [p for p in template.split("%") if p != ""]
    if "%" not in template:
        return template + value if keep_after_leading == 2 else template
    if template.startswith("%"):
        return value + "".join(pieces[:keep_after_leading])
    return pieces[0] + value + "".join(pieces[1:2])


def capture_command(lcmd, bulletin):
    return _fill(lcmd, bulletin, 2)


def conference_command(facc, conference):
    if "%" not in facc:
        return facc
    return _fill(facc, conference, 1)


def _capture_lines(c, b, file_conference, cfg):
    tag = b if c is None else "%s_%s" % (c, b)
    return [
        aligned('capture "BLT-%s.%s"' % (file_conference, b), "; Capture bulletin #%s " % b),
        aligned('send "%s"' % capture_command(cfg["lcmd"], b), "; Send the capture command "),
        "",
        aligned("CAPTURE_LOOP_%s:" % tag, "; Handle any more prompts if necessary "),
        "when",
        'when "%s" DELAY_%s' % (cfg["morp"], tag),
        aligned('waitfor "%s" %s ERROR' % (cfg["bltp"], cfg["timeout"]),
                "; Wait for the bulletin prompt "),
        "goto CARRY_ON_%s" % tag,
        "",
        aligned("DELAY_%s:" % tag, "; A short delay loop "),
        "delay %s" % cfg["delay"],
        'send "%s"' % cfg["nomc"],
        "goto CAPTURE_LOOP_%s" % tag,
        "",
        aligned("CARRY_ON_%s:" % tag, "; Close the bulletin and carry on "),
        "capclose",
        "",
    ]


def _conference_lines(c, b, cfg):
    tag = "%s_%s" % (c, b)
    kludge = "; Keep bashing away until I get what I want "
    lines = [aligned("", "; Conference specific bulletin capture "), "when"]
    command = conference_command(cfg["facc"], c)
    if command:
        lines.append(aligned('when "%s" "%s"' % (cfg["mnap"], command),
                             "; Change to Conference #%s " % c))
    if cfg["scap"]:
        lines.append(aligned('when "%s" "%s"' % (cfg["scap"], cfg["scac"]),
                             "; Handle a scan message prompt if necessary "))
    if cfg["paup"]:
        lines.append(aligned('when "%s" "%s"' % (cfg["paup"], cfg["pauc"]),
                             "; Handle a pause prompt if necessary "))
    lines += [
        aligned('when "%s" CAPTURE_%s' % (cfg["mnbp"], tag), "; Prepare to capture the bulletin "),
        "",
        aligned("KLUDGE_LOOP_%s:" % tag, kludge),
        'send " "',
        'waitfor "$$$DUMMY$$$" 10 KLUDGE_LOOP_%s' % tag,
        "",
        "CAPTURE_%s:" % tag,
        "",
        aligned('send "%s"' % cfg["bcmd"], "; Send the bulletin command "),
        "when",
        aligned('waitfor "%s" 60 ERROR' % cfg["bltp"], "; Wait for the bulletin prompt "),
        "",
    ]
    lines += _capture_lines(c, b, c, cfg)
    lines += [
        "when",
        aligned('when "%s" "%s"' % (cfg["mnbp"], cfg["lnbc"]), "; Get back to the main board prompt "),
        aligned('when "%s" FINISH_%s' % (cfg["mnap"], tag), "; We're back at the main board prompt "),
        "",
        aligned("ANOTHER_KLUDGE_LOOP_%s:" % tag, kludge),
        'send " "',
        'waitfor "$$$DUMMY$$$" 10 ANOTHER_KLUDGE_LOOP_%s' % tag,
        "",
        "FINISH_%s:" % tag,
        "",
    ]
    return lines


def _file_part(capfile):
    name = capfile.replace("/", "\\").rsplit("\\", 1)[-1]
    if "." in name:
        stem, ext = name.rsplit(".", 1)
        return stem[:8] + "." + ext[:3]
    return name[:8]


def _dos(lines):
    return "".join(line + "\r\n" for line in lines).encode("latin-1")


def write_script(cfg, bulletins, conference_entries):
    """The full script for plain bulletins and (conference, bulletin) entries."""
    lines = list(TITLE) + [""]
    lines += [aligned("capclose", "; Close %s " % cfg["capfile"]), ""]
    lines += [aligned("START:", "; I assume we're at a recognizable prompt "), "when"]
    if cfg["mnap"]:
        lines.append(aligned('when "%s" BEGIN' % cfg["mnap"], "; We're at the main board prompt "))
    for prompt, answer, comment in (("mnbp", "lnbc", "; We're in a conference "),
                                    ("mmnp", "lmmc", "; We're in a mail door "),
                                    ("bmnp", "lbmc", "; We're in a bank door ")):
        if cfg[prompt]:
            lines.append(aligned('when "%s" "%s"' % (cfg[prompt], cfg[answer]), comment))
    lines += ["", aligned("START_KLUDGE_LOOP:", "; Keep bashing away until I get what I want "),
              'send " "', 'waitfor "$$$DUMMY$$$" 10 START_KLUDGE_LOOP', "",
              "BEGIN:", aligned('send "%s"' % cfg["bcmd"], "; Send the bulletin command "),
              "when", aligned('waitfor "%s" 60 ERROR' % cfg["bltp"], "; Wait for the bulletin prompt "),
              ""]
    for b in bulletins:
        lines += _capture_lines(None, b, "0", cfg)
    for c, b in conference_entries:
        lines += _conference_lines(c, b, cfg)
    name = _file_part(cfg["capfile"])
    count = len(bulletins) + len(conference_entries)
    lines += [
        aligned('capture "%s"' % name, "; Re-open %s " % name),
        "",
        aligned("", "; Log the successful capture "),
        'stamp "Harvex V 1.5 by Tarnwick captured %d bulletin(s)."' % count,
        aligned("exit 0", "; Return success "),
        "",
        aligned("ERROR:", "; We end up here if something went wrong "),
        'stamp "Harvex V 1.5 by Tarnwick was a whopping failure!"',
        'stamp "It\'s a good thing I\'m not paying for this junk!!!"',
        aligned("exit 0", "; Return success status to keep Icom from exiting "),
    ]
    return _dos(lines)


def write_no_news():
    return _dos(TITLE + ['stamp "Harvex V 1.5 by Tarnwick didn\'t find any new bulletins."',
                         "exit 0"])
