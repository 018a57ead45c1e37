"""Counts passed, failed and skipped tests over the JUnit files of one run."""
import pathlib
import sys
import xml.etree.ElementTree as ET


def main(directory: str, expected: list) -> int:
    passed = failed = skipped = 0
    missing = [name for name in expected if not (pathlib.Path(directory) / name).exists()]
    for name in missing:
        print(f"no results in {name}: that run did not complete")
        failed += 1
    for path in sorted(pathlib.Path(directory).glob("*.xml")):
        root = ET.parse(path).getroot()
        for case in root.iter("testcase"):
            kinds = {child.tag for child in case}
            if kinds & {"failure", "error"}:
                failed += 1
            elif "skipped" in kinds:
                skipped += 1
            else:
                passed += 1
    print(f"TOTAL: {passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
