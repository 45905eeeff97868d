#!/usr/bin/env python3
"""The layering check on a small tree of its own: each edge it must refuse,
each one it must let through, and the graph it prints."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

LAYERS = """\
base            :
engine          :
platform/ui     : base
model           : base
left            : model
right           : model engine
top             : left right platform/ui
tools/builder   : base engine/format.h
only engine     : engine/api.h
any             : tests
"""


class CheckLayers(unittest.TestCase):
    def run_check(self, files, links="", graph=False, layers=LAYERS):
        with tempfile.TemporaryDirectory() as root:
            with open(os.path.join(root, "layers.txt"), "w") as f:
                f.write(layers)
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            with open(os.path.join(root, "links.txt"), "w") as f:
                f.write(links.replace("ROOT", root))
            args = [sys.executable, SCRIPT, "--root", root, "--layers",
                    os.path.join(root, "layers.txt"), "--links", os.path.join(root, "links.txt")]
            result = subprocess.run(args + (["--graph"] if graph else []),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            return result.returncode, result.stdout, result.stderr

    def test_edges_against_the_layers_fail_with_one_line_each(self):
        cases = [
            ("model/m.cpp", '#include "top/t.h"\n', "the edge points up (top builds on model)"),
            ("left/l.cpp", '#include "right/r.h"\n', "left may not use right: the edge points sideways"),
            ("right/r.cpp", '#include "engine/inner.h"\n', "engine is used through engine/api.h alone"),
            ("tools/builder/b.cpp", '#include "engine/api.h"\n', "the edge points sideways"),
            ("base/b.cpp", '#include "platform/ui/w.h"\n', "the edge points up"),
            ("model/m.cpp", '#include "tests/fixture.h"\n', "tests is a test folder"),
            ("model/m.cpp", '#include "../top/t.h"\n', "not by climbing out of the folder"),
            ("stray/s.cpp", "", "its folder is not a unit of the layer graph"),
        ]
        for path, text, why in cases:
            with self.subTest(path=path, text=text):
                code, out, err = self.run_check({path: text})
                self.assertEqual(code, 1, out)
                lines = out.splitlines()
                self.assertEqual(len(lines), 1, out)
                self.assertIn(path, lines[0])
                self.assertIn(why, lines[0])

    def test_edges_down_the_layers_pass(self):
        files = {
            "top/t.cpp": '#include "left/l.h"\n#include "base/b.h"\n#include "engine/api.h"\n'
                         '#include "platform/ui/w.h"\n#include "t_own.h"\n#include <vector>\n',
            "left/l.h": '#include "model/m.h"\n',
            "tools/builder/b.cpp": '#include "engine/format.h"\n#include "base/b.h"\n',
            "engine/inner.cpp": '#include "engine/inner.h"\n',
            "tests/t.cpp": '#include "engine/inner.h"\n#include "top/t.h"\n',
        }
        code, out, err = self.run_check(files)
        self.assertEqual(code, 0, out)

    def test_links_are_judged_as_includes_are(self):
        links = ("lib_model|ROOT/model|lib_base,Threads::Threads\n"
                 "lib_base|ROOT/base|\n"
                 "lib_left|ROOT/left|lib_right,$<LINK_ONLY:lib_model>\n"
                 "lib_right|ROOT/right|lib_model\n"
                 "builder|ROOT/tools/builder|lib_engine\n"
                 "lib_engine|ROOT/engine|\n")
        code, out, err = self.run_check({}, links)
        self.assertEqual(code, 1, out)
        self.assertEqual(out.splitlines(), [
            "left/CMakeLists.txt: lib_left links lib_right: left may not use right: "
            "the edge points sideways",
            "tools/builder/CMakeLists.txt: builder links lib_engine: tools/builder may not use "
            "engine: the edge points sideways",
        ])

    def test_the_graph_marks_header_edges_and_bad_ones(self):
        files = {"left/l.cpp": '#include "model/m.h"\n#include "right/r.h"\n'}
        code, out, err = self.run_check(files, "lib_left|ROOT/left|lib_model\nlib_model|ROOT/model|\n",
                                   graph=True)
        self.assertEqual(code, 1)
        self.assertIn('"left" -> "model";', out)
        self.assertIn('"left" -> "right" [color=red];', out)
        code, out, err = self.run_check({"top/t.cpp": '#include "left/l.h"\n'}, graph=True)
        self.assertEqual(code, 0)
        self.assertIn('"top" -> "left" [style=dashed];', out)

    def test_a_cycle_in_the_layers_is_refused(self):
        layers = LAYERS.replace("model           : base", "model           : base top")
        code, out, err = self.run_check({}, layers=layers)
        self.assertEqual(code, 1)
        self.assertIn("the layer graph has a cycle: model -> top -> left -> model", err)


if __name__ == "__main__":
    unittest.main()
