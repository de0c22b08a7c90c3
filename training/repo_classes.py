#!/usr/bin/python3
"""What public repositories in the mirror folder would give the corpus, class by class, to choose them.

    training/repo_classes.py owner/name [owner/name ...]

For each repository (a bare copy in the mirror folder, as `fetch` brings it): its newest commit, the files
of each class the corpus's labelling rules take (before the per-project cap, the filters and
de-duplication), and how many of its files are kept for evaluation. A repository is worth its download
when it gives several classes, or a scarce one; `gittest` repositories need owners of their own. The
manifest is the record: this only helps to write it.
"""
import argparse
import collections
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402
import sources  # noqa: E402


def repo_classes(name, held_out):
    """(commit, Counter of files per class, files kept for evaluation) of a mirrored repository, or None."""
    repo = sources._git_mirror(name)
    if repo is None:
        return None
    head = subprocess.run(["git", "--git-dir", repo, "rev-parse", "HEAD"], capture_output=True, text=True,
                          check=True).stdout.strip()
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "repo.path"), "w") as fh:
            fh.write(repo)
        counts, held = collections.Counter(), 0
        members = corpus.candidate_members(folder, sources.Entry("git", name, head), sources.Losses(),
                                           collections.Counter())
        for _, cls, data in members:
            if sources.is_heldout_file(data, held_out):
                held += 1
            else:
                counts["dialog" if cls == "manpage" else cls] += 1
    return head, counts, held


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("repositories", nargs="+", metavar="owner/name")
    args = ap.parse_args()
    held_out, hashes = sources.heldout_file_hashes(), sources.heldout_hashes()
    for name in args.repositories:
        if sources.is_heldout(name, hashes):
            print(f"{name}\tkept for evaluation")
            continue
        found = repo_classes(name, held_out)
        if found is None:
            print(f"{name}\tnot in {sources.GIT_MIRROR}")
            continue
        head, counts, held = found
        classes = " ".join(f"{c}:{n}" for c, n in counts.most_common())
        print(f"{name}\t{head}\theld out {held}\t{classes}")


if __name__ == "__main__":
    main()
