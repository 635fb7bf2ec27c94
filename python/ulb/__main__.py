"""python3 -m ulb: list, test, extract or create an archive, as python3 -m zipfile does.

Options go before or after the archive. Exit status as ulba's: 0 success, 1 done with warnings
only (a file kept, a name skipped), 2 a data error or a fatal one (an entry INVALID or PARTIAL,
damage that salvage found, an archive that cannot be read or written), 7 a command-line error,
8 out of memory.
"""

import argparse
import os
import sys
import warnings

from . import BadArchive, InvalidEntry, UlbFile, UlbWarning, __version__, library_version

SUCCESS, WARNING, DATA_ERROR, COMMAND_LINE, MEMORY = 0, 1, 2, 7, 8

# The operands each command takes after its archive: (fewest, most; None for any number).
_OPERANDS = {"list": (0, 0), "test": (0, 0), "extract": (1, 1), "create": (0, None)}


def _sources(paths):
    """Regular files of the paths, directories walked in sorted order, depth first."""
    for path in paths:
        if os.path.isdir(path):
            for entry in sorted(os.listdir(path)):
                yield from _sources([os.path.join(path, entry)])
        else:
            yield path


def _parser():
    parser = argparse.ArgumentParser(
        prog="python3 -m ulb", description="A simple command-line interface for ULB archives.",
        usage="python3 -m ulb [options] {-l <archive> | -t <archive> | -e <archive> "
              "<output_dir> | -c <archive> <file>...}")
    group = parser.add_mutually_exclusive_group(required=True)
    for short, long, command, text in (
            ("-l", "--list", "list", "List the entries of <archive>."),
            ("-e", "--extract", "extract", "Extract the entries of <archive> into <output_dir>."),
            ("-c", "--create", "create", "Create <archive> of the files (directories walked)."),
            ("-t", "--test", "test", "Test every entry of <archive>.")):
        group.add_argument(short, long, dest="command", action="store_const", const=command,
                           help=text)
    parser.add_argument("operands", nargs="*", metavar="<archive>", help=argparse.SUPPRESS)
    parser.add_argument("-j", "--threads", type=int, default=0, metavar="N",
                        help="decoding or coding threads (default 0: one per processor)")
    parser.add_argument("--level", type=int, default=6, choices=range(1, 10), metavar="1-9",
                        help="how hard -c searches for block cuts (default 6)")
    parser.add_argument("--method", default="auto", choices=("auto", "stored", "pairs", "lzw"),
                        help="block methods -c may use (default auto)")
    parser.add_argument("--salvage", action="store_true",
                        help="read past damage to the end of the file")
    parser.add_argument("-f", "--overwrite", action="store_true",
                        help="-e replaces files that exist")
    parser.add_argument("--version", action="version",
                        version=f"ulb {__version__} (libulb {library_version})")
    return parser


def _arguments(argv):
    parser = _parser()
    args = parser.parse_intermixed_args(argv)
    fewest, most = _OPERANDS[args.command]
    if not args.operands:
        parser.error(f"-{args.command[0]} needs an archive")
    args.archive, *args.rest = args.operands
    if len(args.rest) < fewest or (most is not None and len(args.rest) > most):
        parser.error(f"-{args.command[0]} takes " + ("<archive> <output_dir>" if
                     args.command == "extract" else "one <archive>"))
    return args


def _say(text):
    print(f"ulb: {text}", file=sys.stderr)


def _run(args):
    """The command's status, its warnings left to the caller."""
    status = SUCCESS
    if args.command == "list":
        with UlbFile(args.archive, threads=args.threads, salvage=args.salvage) as archive:
            archive.printdir()
            for damage in archive.damage:
                print(f"damaged: bytes {damage.offset}-{damage.offset + damage.length - 1}"
                      f" skipped ({damage.reason})")
                status = DATA_ERROR
    elif args.command == "test":
        with UlbFile(args.archive, threads=args.threads, salvage=args.salvage) as archive:
            for _name, shown, why in archive._test(first_only=False):
                if isinstance(why, BadArchive):
                    # the walk ends here: nothing after it was tested
                    print(f"The following enclosed file is corrupted: {shown!r}")
                    raise why
                print(f"The following enclosed file is corrupted: {shown!r} ({why})")
                status = DATA_ERROR
            if archive.damage:
                print(f"{len(archive.damage)} damaged ranges skipped")
                status = DATA_ERROR
            print("Done testing")
    elif args.command == "extract":
        with UlbFile(args.archive, threads=args.threads, salvage=args.salvage) as archive:
            archive.extractall(args.rest[0], overwrite=args.overwrite)
            # each bad entry was warned about as it was written; it is a data error
            if archive.damage or any(info.valid is False for info in archive.infolist()):
                status = DATA_ERROR
    else:
        files = list(_sources(args.rest))
        with UlbFile(args.archive, "w", level=args.level, method=args.method,
                     threads=args.threads) as archive:
            for path in files:
                archive.write(path)
    return status


def main(argv=None):
    try:
        args = _arguments(argv)
    except SystemExit as stop:
        return COMMAND_LINE if stop.code else SUCCESS
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", UlbWarning)
        try:
            status = _run(args)
        except MemoryError:
            status, failure = MEMORY, "out of memory"
        except (BadArchive, InvalidEntry, OSError, ValueError) as error:
            status, failure = DATA_ERROR, str(error)
        else:
            failure = None
        for warning in caught:
            _say(str(warning.message))
            if issubclass(warning.category, UlbWarning):
                status = max(status, WARNING)
        if failure is not None:
            _say(failure)
    return status


if __name__ == "__main__":
    sys.exit(main())
