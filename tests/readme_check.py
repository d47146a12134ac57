#!/usr/bin/env python3
"""Keeps the README true: every file, folder and program it names in
backticks exists (programs under build/ once the build has made them), every
-D option it names is one the build defines, every ZARN_ variable is read
somewhere, and every scripts/ command it shows is a script of the checkout.

usage: readme_check.py SOURCE_DIR BUILD_DIR
"""
import pathlib
import re
import sys

source = pathlib.Path(sys.argv[1])
build = pathlib.Path(sys.argv[2])
readme = (source / "README.md").read_text(encoding="utf-8")
spans = re.findall(r"`([^`\n]+)`", readme) + re.findall(r"^    (.+)$", readme, re.M)

# The folders of the checkout a named path may start with.
tops = ("scripts/", "src/", "tests/", "ui/", "server/", "bench/", "packaging/", "fuzz/", "assets/", "cmake/")
problems = []
text_of_tree = None


def tree_text():
    global text_of_tree
    if text_of_tree is None:
        parts = []
        for folder in ("CMakeLists.txt", "cmake", "src", "server", "tests", "bench", "scripts", "ui", "fuzz", "packaging"):
            for path in [source / folder] if (source / folder).is_file() else (source / folder).rglob("*"):
                if path.is_file() and "node_modules" not in path.parts and path.suffix in (
                        "", ".txt", ".cpp", ".h", ".sh", ".cmake", ".js", ".mjs", ".in", ".py"):
                    try:
                        parts.append(path.read_text(encoding="utf-8"))
                    except UnicodeDecodeError:
                        pass
        text_of_tree = "\n".join(parts)
    return text_of_tree


for span in spans:
    for word in span.split():
        word = word.strip("(),;:'\"")
        # Paths with placeholders or globs name a kind of file, not one.
        if any(c in word for c in "*<>{}$") or "…" in word:
            continue
        if word.startswith("build/"):
            if not (build / word[len("build/"):]).exists():
                problems.append(f"{word}: not made by the build")
        elif word.startswith(tops):
            if not (source / word.split(":")[0]).exists():
                problems.append(f"{word}: not in the checkout")
        elif word.startswith("-DZARN_"):
            option = word[2:].split("=")[0]
            if not re.search(r"\b" + re.escape(option) + r"\b", tree_text()):
                problems.append(f"{word}: no such option in the build")
        elif re.fullmatch(r"ZARN_[A-Z0-9_]+(=.*)?", word):
            name = word.split("=")[0]
            if not re.search(r"\b" + re.escape(name) + r"\b", tree_text()):
                problems.append(f"{name}: read nowhere")

for problem in sorted(set(problems)):
    print(f"README: {problem}")
sys.exit(1 if problems else 0)
