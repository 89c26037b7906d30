"""The README's Python blocks run as written (the sample report for report.pdf, the test's Chroma
server for the address): the first stores the report's chunks, the query finds chunks, never the
bookkeeping records whose text is the file id."""
import contextlib
import io
import os
import pathlib
import re

SOURCE = pathlib.Path(os.environ.get("ZT_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))


def readme_blocks():
    return re.findall(r"```python\n(.*?)```", (SOURCE / "README.md").read_text(), re.S)


def test_the_readme_stores_and_queries_the_report(chroma_server, tmp_path, monkeypatch):
    index, query = readme_blocks()[:2]
    monkeypatch.chdir(tmp_path)
    (tmp_path / "report.pdf").write_bytes((SOURCE / "examples" / "sample" / "report.pdf").read_bytes())
    # A question that reads like the file id as well: the heads would come first.
    path_question = query.replace('"How are tables cut into chunks?"', repr(str(tmp_path / "report.pdf")))
    printed = io.StringIO()
    names = {}
    with contextlib.redirect_stdout(printed):
        for block in (index, query, path_question):
            exec(block.replace("http://127.0.0.1:8000", chroma_server.url), names)
    stored, *found = printed.getvalue().splitlines()
    assert "'success': True" in stored
    for documents in found:
        assert len(eval(documents)[0]) == 3 and str(tmp_path / "report.pdf") not in eval(documents)[0]
