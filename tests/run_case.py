#!/usr/bin/env python3
"""Runs one black-box case directory against the program.

A case directory holds:
  args             the arguments, one per line (no file: no arguments)
  stdin            bytes given on standard input (no file: none)
  hosts            optional: the hosts the case applies to ("posix", "wine"), one per line
  in/              files copied into the fresh working directory before the run
  expect/status    the exit status
  expect/stdout    the bytes expected on standard output
  expect/stderr    the bytes expected on standard error
  expect/files/    files that must exist afterwards with exactly these bytes
  expect/absent    paths, one per line, that must not exist afterwards
Anything under expect/ that is not there is not checked.

With --reference=PROGRAM the case is run a second time, natively with that program, and
both runs must agree in status, output and every file left in the working directory.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def compare_with_reference(check, case, reference, arguments, stdin, result, tree):
    """Runs the case with the reference program and checks that both runs agree."""
    with harness.temp_dir() as work:
        harness.copy_tree(os.path.join(case, "in"), work)
        status, out, err = reference.run(arguments, work, stdin)
        native = harness.tree_of(work)
    check.true("exit status %d, the reference's %d" % (result[0], status), result[0] == status)
    check.equal("stdout against the reference", out, result[1])
    check.equal("stderr against the reference", err, result[2])
    check.same_tree("against the reference: ", native, tree)


def main():
    args, program = harness.parse_args(extra=lambda p: p.add_argument("case"))
    case = os.path.abspath(args.case)
    hosts = os.path.join(case, "hosts")
    if os.path.exists(hosts) and program.host not in harness.lines_of(hosts):
        harness.skip("the case does not apply to " + program.host)

    arguments = harness.lines_of(os.path.join(case, "args")) if os.path.exists(
        os.path.join(case, "args")) else []
    stdin = b""
    if os.path.exists(os.path.join(case, "stdin")):
        stdin = harness.read(case, "stdin")

    check = harness.Checker()
    with harness.temp_dir() as work:
        harness.copy_tree(os.path.join(case, "in"), work)
        status, out, err = program.run(arguments, work, stdin)
        harness.check_case_expects(check, "", os.path.join(case, "expect"), work,
                                   (status, out, err))
        tree = harness.tree_of(work)
    if args.reference:
        compare_with_reference(check, case, harness.Program(args.reference, ""), arguments,
                               stdin, (status, out, err), tree)
    check.finish()


if __name__ == "__main__":
    main()
