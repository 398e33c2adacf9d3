"""Where the examples save their pictures: the folder given on the command
line, or a new temporary folder; never the current one."""
import argparse
import pathlib
import tempfile


def parser(description: str) -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("folder", nargs="?", type=pathlib.Path,
                        help="where to save the pictures (default: a new temporary folder)")
    return parser


def folder(arguments) -> pathlib.Path:
    if arguments.folder is None:
        return pathlib.Path(tempfile.mkdtemp(prefix="gramchol-example-"))
    arguments.folder.mkdir(parents=True, exist_ok=True)
    return arguments.folder


def save(figure, folder: pathlib.Path, name: str) -> None:
    path = folder / name
    figure.savefig(path)
    print(f"saved {path}")
