#!/usr/bin/python3
"""Labelling rules of the corpus: what is taken as prose, and what is turned away."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labels  # noqa: E402

PROSE = ("The package keeps its settings in one file. When the file is missing, the defaults apply, "
         "and a warning says so once. See the manual for the full list of options.\n") * 4
CHINESE = "这个程序把设置保存在一个文件里。如果文件不存在，就使用默认值，并且只提示一次。\n" * 6
H5DIFF = ("position        dset1           dset2           difference\n"
          "------------------------------------------------------------\n"
          "[ 0 1 ]          1               3               2\n"
          "[ 1 0 ]          4               2               2\n") * 8
FILE_LIST = "src/icu69/common/appendable.cpp src/icu69/common/bmpset.cpp src/icu69/common/brkeng.cpp\n" * 10
TEXINFO = ("@node Invoking\n@section Invoking @command{grep}\n@cindex options\n"
           "La commande @code{grep} lit @var{fichier} et @samp{-e} @var{motif}.\n") * 6
VIM_HELP = ("*fold.txt*  For Vim version 9.0.  Folding is used to show a range of lines in the buffer\n"
            "as a single line on the screen. See |fold-methods| and |fold-commands| for the ways to\n"
            "create folds, and |folding| for an introduction to using them in daily editing work.\n") * 4
SETTINGS = ("# Build the examples as well as the library.\n# Off by default.\n"
            "option('examples', type : 'boolean', value : false)\n") * 8
RESULTS = "".join(f":test-result: PASS Values compare equal in case {i}\n" for i in range(30))
CHANGELOG = "".join(f"tool ({i}.0-1) unstable; urgency=medium\n\n  * New upstream release, with fixes.\n\n"
                    f" -- A Maintainer <a@example.org>  Mon, 0{i % 9 + 1} Jan 2024 10:00:00 +0000\n\n"
                    for i in range(30))


class ProseShape(unittest.TestCase):
    def test_prose_in_several_scripts_passes(self):
        for text in (PROSE, CHINESE, VIM_HELP):
            self.assertTrue(labels.prose_like(text.encode()), text[:40])

    def test_data_listings_and_markup_fail(self):
        for text in (H5DIFF, FILE_LIST, TEXINFO):
            self.assertFalse(labels.prose_like(text.encode()), text[:40])

    def test_commented_settings_and_tables_fail(self):
        for text in (SETTINGS, RESULTS):
            self.assertTrue(labels.listing_like(text), text[:40])
            self.assertFalse(labels.prose_like(text.encode()), text[:40])

    def test_changelogs_and_markdown_headings_are_not_listings(self):
        headings = ("# Install\n\nRun the script once. It asks where to put the files\nand then copies them. "
                    "Nothing else is needed.\n") * 8
        wrapped = ("The package keeps its settings in one file. When the file\nis missing, the defaults apply, "
                   "and a warning\nsays so once. See the manual for the full list\nof options.\n") * 8
        for text in (CHANGELOG, headings, wrapped):
            self.assertFalse(labels.listing_like(text), text[:40])

    def test_code_and_data_saved_as_text_fail(self):
        csharp = ("using System;\nnamespace Settings {\n  public class Prop {\n"
                  "    public readonly static string Prop1 = \"Hello\";\n    public readonly static int Prop2 = 504;\n"
                  "  }\n}\n")
        sql = ("-- the rows left after a delete\nset autocommit false;\ndrop table testB if exists;\n"
               "create cached table testB(id integer, parent integer, data varchar(200));\n"
               "insert into testB values(100,100,'xxxx');\ncommit;\n") * 3
        json_log = '{\n  "Timestamp": "02:28:19",\n  "EventId": 0,\n  "Message": "Hello friends"\n}\n' * 4
        powershell = ("$ErrorActionPreference = 'Stop'\n$av = Get-Command Add-MPPreference\n"
                      "if ($null -eq $av) {\n  Write-Host 'AntiVirus not installed, skipping exclusions.'\n"
                      "} else {\n  Add-MPPreference -ExclusionProcess ninja.exe\n}\n")
        for text in (csharp, sql, json_log, powershell):
            self.assertGreater(labels.code_line_share(text), labels.MAX_CODE_LINE_SHARE, text[:40])
            self.assertFalse(labels.prose_like(text.encode()), text[:40])

    def test_list_items_and_wrapped_prose_are_not_code_lines(self):
        items = ("Changes in 1.2:\n  * Added support for single image acquisition;\n"
                 "  * Fixed the loading of old files;\n  - Removed the last angle value;\n"
                 "  1. Kept the old format readable;\n") * 5
        wrapped = ("The parser keeps one state; when it meets a brace {\nit opens a block, and the block ends "
                   "at the next one. The\nmanual says more about it, with examples of each case.\n"
                   "Nothing else changes for the callers of the library.\n") * 4
        for text in (items, wrapped, PROSE):
            self.assertLessEqual(labels.code_line_share(text), labels.MAX_CODE_LINE_SHARE, text[:40])
            self.assertTrue(labels.prose_like(text.encode()), text[:40])

    def test_manual_pages_skip_the_word_test(self):
        options = ("-a, --all  do not ignore entries starting with .\n"
                   "-B, --ignore-backups  do not list implied entries ending with ~\n") * 6
        self.assertTrue(labels.prose_like(options.encode(), strict=False))
        self.assertFalse(labels.prose_like(FILE_LIST.encode(), strict=True))

    def test_empty_text_is_not_prose(self):
        self.assertFalse(labels.prose_like(b""))
        self.assertEqual(labels.prose_shape("   \n"), (0.0, 1.0))


class Labels(unittest.TestCase):
    def test_text_files_in_test_folders_are_not_prose(self):
        for path in ("tools/test/h5diff/testfiles/h5diff_468.txt", "test/corpus/expressions.txt",
                     "tp/t/results/index/res.txt", "tests/functional/c/confusing.txt",
                     "testrun/hsqldb/TestSelfJoins.txt", "Settings.Test/Resources/int-prop-class.txt",
                     "src/lexer_tests/keywords.txt"):
            self.assertIsNone(labels.label(path, "some words here"), path)

    def test_documents_stay_prose(self):
        for path in ("doc/intro.txt", "tests/README.txt", "mpn/x86/README", "NEWS", "debian/changelog"):
            self.assertEqual(labels.label(path, "some words here"), "dialog", path)

    def test_extensions_and_content_rules(self):
        self.assertEqual(labels.label("src/a.h", "namespace x { class A {}; }"), "C++")
        self.assertEqual(labels.label("src/a.h", "int f(void);"), "C")
        self.assertEqual(labels.label("src/a.m", "@interface Foo : NSObject\n@end"), "Objective-C")
        self.assertEqual(labels.label("src/a.m", "function y = f(x)\n  y = x;\nend"), "MATLAB")
        self.assertIsNone(labels.label("node_modules/x/index.js", "var a;"))
        self.assertIsNone(labels.label("theories/Arith.v", "Lemma plus_0 : forall n, n + 0 = n."))


class ConfusedPairs(unittest.TestCase):
    """The pairs of classes whose labels are easiest to get wrong, each decided by one rule."""

    def test_header_is_cpp_only_by_its_code(self):
        guarded = ('/* maps virtual memory; the namespace of keys is global */\n#ifdef __cplusplus\n'
                   'extern "C" {\n#endif\nint map_open(const char *name); /* std::string in C++ */\n')
        self.assertEqual(labels.label("include/map.h", guarded), "C")
        self.assertEqual(labels.label("include/map.h", "template <typename T> T max(T a, T b);"), "C++")
        self.assertEqual(labels.label("include/View.h", "#import <UIKit/UIKit.h>\n@interface View : UIView"),
                         "Objective-C")

    def test_dot_m_is_matlab_unless_a_directive_says_objective_c(self):
        matlab = "function r = spread(a, b)\n% spread of a range\n  r = [a b:2:10];\nend\n"
        self.assertEqual(labels.label("src/spread.m", matlab), "MATLAB")
        objc = "#import \"View.h\"\n@implementation View\n- (void)draw { [self setNeedsLayout:YES]; }\n@end\n"
        self.assertEqual(labels.label("src/View.m", objc), "Objective-C")
        self.assertEqual(labels.label("src/send.m", "[window makeKeyAndOrderFront:nil];"), "Objective-C")

    def test_prose_named_files_written_in_markdown_are_markdown(self):
        """One text, one label: a README or changelog written in Markdown is Markdown whatever its name."""
        changelog = "".join(f"## [1.{i}.0] - 2024-01-0{i % 9 + 1}\n\n### Fixed\n\n- Read `config.toml` once "
                            f"([#{i}](https://example.org/pull/{i}))\n- Faster start\n\n" for i in range(8))
        readme = ("# Tool\n\nA small tool.\n\n## Install\n\n```\nmake install\n```\n\n"
                  "See [the guide](docs/guide.md) and **read it** first.\n")
        for path in ("CHANGELOG.md", "changelog", "NEWS", "README", "notes.txt"):
            self.assertEqual(labels.label(path, changelog), "Markdown", path)
            self.assertEqual(labels.label(path, readme), "Markdown", path)
        self.assertEqual(labels.label("README", "Write to <bugs@example.org>.\n<br> is a line break.\n" + PROSE),
                         "dialog")
        self.assertEqual(labels.label("README", PROSE), "dialog")

    def test_md_pages_with_links_html_or_front_matter_are_markdown(self):
        post = ("We moved the site to [Hugo][] with the [Hextra][] theme.\n\nSee the [`redirects`][redirs] file.\n\n"
                "[Hugo]: https://gohugo.io\n[Hextra]: https://example.org/hextra\n")
        template = "## Fixes\n\n### Description of the changes:\n-\n-\n\n### How they were tested:\n- \n"
        for text in (post, template):
            self.assertEqual(labels.label("www/blog/post.md", text), "Markdown", text[:30])
        moved = "<h3 align=\"center\">\n  The docs moved to <a href='https://example.org/'>the site</a>\n</h3>\n"
        self.assertEqual(labels.label("docs/Plugins.md", moved), "Markdown")
        page = '---\ntitle: "Sign & Notarize"\nweight: 40\n---\n\nSign your binaries to show where they come from.\n'
        self.assertEqual(labels.label("www/content/sign.md", page), "Markdown")

    def test_md_files_without_markup_are_prose(self):
        self.assertEqual(labels.label("docs/empty.md", ""), "dialog")
        self.assertEqual(labels.label("www/content/sign.md", "---\n\n" + PROSE), "dialog")
        linked = "# Samples\n[Getting started](https://example.org)\n\n" + PROSE + "* C#\n* Java\n"
        self.assertEqual(labels.markdown_lines(linked), (2, 8))
        self.assertEqual(labels.label("docs/notes.md", PROSE), "dialog")
        self.assertEqual(labels.label("docs/notes.md", "See [the guide](guide.md).\n" + PROSE), "dialog")

    def test_plain_text_conventions_are_not_markdown(self):
        gnu = "Use `grep' and `sed' to edit; see `info make'.\n" * 10
        rst = ("- Fixed the ``parse`` function when :func:`tz.gettz` gets `an empty name`_.\n"
               "  Reported by a user.\n") * 10
        underlined = ("Installation\n~~~~~~~~~~~~\n\nRun the script once.\n\n") * 6
        settings = ("# Simple assign\nname [=] value [,|;]\n\n# Compound assign\nname [=] {\n"
                    "  name1 [=] value [,|;]\n}\n\n") * 5
        licence_header = "# Copyright (C) 2000 Someone.\n# This file is part of `groffer'.\n# Free software.\n" * 5
        for text in (gnu, rst, underlined, settings, licence_header):
            self.assertFalse(labels.markdown_written(text), text[:40])
            self.assertNotEqual(labels.label("doc/README", text), "Markdown", text[:40])

    def test_code_with_markdown_comments_saved_as_text_is_not_markdown(self):
        code = ("## `Prop` holds the **defaults**\n\n"
                "public class Prop {\n  public static string A = \"Hello\";\n  public static int B = 504;\n}\n\n") * 4
        self.assertTrue(labels.markdown_written(code))
        self.assertEqual(labels.label("samples/Prop.txt", code), "dialog")
        self.assertFalse(labels.prose_like(code.encode()))

    def test_perl_that_is_mostly_pod_is_left_out(self):
        pod = "=head1 NAME\n\nThing - does things\n\n=head1 DESCRIPTION\n\n" + PROSE + "\n=cut\n\n1;\n"
        self.assertIsNone(labels.label("lib/Thing.pm", pod))
        code = "package Thing;\nuse strict;\n" + "sub run { my ($self) = @_; return $self->{n} + 1; }\n" * 20
        self.assertEqual(labels.label("lib/Thing.pm", code + "\n=head1 NAME\n\nThing\n\n=cut\n"), "Perl")

    def test_compiled_javascript_is_told_from_javascript_written_by_hand(self):
        tsc = (b'"use strict";\nObject.defineProperty(exports, "__esModule", { value: true });\n'
               b'exports.run = void 0;\nfunction run(n) { return n + 1; }\nexports.run = run;\n')
        helpers = b'var __awaiter = (this && this.__awaiter) || function (thisArg) { return thisArg; };\n'
        bundled = b"export function run(n) { return n + 1; }\n//# sourceMappingURL=run.js.map\n"
        for data in (tsc, helpers, bundled):
            self.assertTrue(labels.compiled_javascript(data), data[:40])
        by_hand = (b'"use strict";\nconst path = require("path");\nmodule.exports = function run(n) {\n'
                   b'  // see sourceMappingURL handling in docs\n  return path.join("a", String(n));\n};\n')
        self.assertFalse(labels.compiled_javascript(by_hand))
        self.assertFalse(labels.compiled_javascript(b"x" * labels.COMPILED_HEAD + b"\n//# sourceMappingURL=a.map\n"))


if __name__ == "__main__":
    unittest.main()
