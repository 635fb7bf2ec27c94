"""python3 -m ulb: list, test, extract or create an archive, as python3 -m zipfile does.

Exit status as ulba's: 0 success, 1 done with warnings (an invalid entry, a file kept, a name
skipped), 2 the archive could not be read or written, 7 a command-line error.
"""

import argparse
import os
import sys
import warnings

from . import BadArchive, InvalidEntry, UlbFile, UlbWarning, __version__, library_version


def _sources(paths):
    """Regular files of the paths, directories walked in sorted order, depth first."""
    for path in paths:
        if os.path.isdir(path):
            for entry in sorted(os.listdir(path)):
                yield from _sources([os.path.join(path, entry)])
        else:
            yield path


def _parser():
    parser = argparse.ArgumentParser(prog="python3 -m ulb",
                                     description="A simple command-line interface for ULB "
                                                 "archives.")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("-l", "--list", metavar="<archive>", help="List the entries.")
    group.add_argument("-e", "--extract", nargs=2, metavar=("<archive>", "<output_dir>"),
                       help="Extract the entries into the directory.")
    group.add_argument("-c", "--create", nargs="+", metavar=("<name>", "<file>"),
                       help="Create an archive of the files (directories walked).")
    group.add_argument("-t", "--test", metavar="<archive>", help="Test every entry.")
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


def _say(text):
    print(f"ulb: {text}", file=sys.stderr)


def main(argv=None):
    parser = _parser()
    try:
        args = parser.parse_args(argv)
    except SystemExit as stop:
        return 7 if stop.code else 0
    status = 0
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", UlbWarning)
        try:
            if args.list is not None:
                with UlbFile(args.list, threads=args.threads, salvage=args.salvage) as archive:
                    archive.printdir()
                    for damage in archive.damage:
                        print(f"damaged: bytes {damage.offset}-{damage.offset + damage.length - 1}"
                              f" skipped ({damage.reason})")
                        status = 1
            elif args.test is not None:
                with UlbFile(args.test, threads=args.threads, salvage=args.salvage) as archive:
                    bad = archive.testarchive()
                    if bad is not None:
                        print(f"The following enclosed file is corrupted: {bad!r}")
                        status = 1
                    elif archive.damage:
                        print(f"{len(archive.damage)} damaged ranges skipped")
                        status = 1
                    print("Done testing")
            elif args.extract is not None:
                source, target = args.extract
                with UlbFile(source, threads=args.threads, salvage=args.salvage) as archive:
                    archive.extractall(target, overwrite=args.overwrite)
                    if archive.damage:
                        status = 1
            else:
                target, *paths = args.create
                files = list(_sources(paths))
                with UlbFile(target, "w", level=args.level, method=args.method,
                             threads=args.threads) as archive:
                    for path in files:
                        archive.write(path)
        except (BadArchive, InvalidEntry, OSError, ValueError) as error:
            for warning in caught:
                _say(str(warning.message))
            _say(str(error))
            return 2
        for warning in caught:
            _say(str(warning.message))
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
