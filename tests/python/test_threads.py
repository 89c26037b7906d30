"""Stage calls release the GIL: N Python threads load N PDFs through the library at once, and each
gets what a load on its own gives."""
import shutil
import threading

from zanth_tessel.loader import BaseLoader, PipelineLoader
from zanth_tessel.loader.pdf import PDFMinerLoader

THREADS = 4


class MeetTheOthers(BaseLoader):
    """A Python loader first in each pipeline: it returns only once every thread's call is inside
    the library, which can happen only if the calls released the GIL."""

    def __init__(self, barrier):
        super().__init__()
        self.barrier = barrier

    def load(self, source, loaded_elements=None, **kwargs):
        self.barrier.wait(timeout=600)  # a limit that only catches a hang
        return loaded_elements or []


def without_load_time(elements):
    for element in elements:
        element["metadata"].pop("loaded_datetime", None)
    return elements


def test_threads_load_pdfs_at_once(fixtures_dir, tmp_path):
    sources = []
    for i in range(THREADS):
        sources.append(str(tmp_path / f"copy{i}.pdf"))
        shutil.copy(fixtures_dir / "pdf" / "hundred_pages.pdf", sources[-1])
    expected = without_load_time(PDFMinerLoader().load(sources[0]))
    assert expected

    barrier = threading.Barrier(THREADS)
    results, failures = [None] * THREADS, []

    def run(i):
        try:
            pipeline = PipelineLoader()
            pipeline.add_loader(MeetTheOthers(barrier))
            pipeline.add_loader(PDFMinerLoader())
            results[i] = without_load_time(pipeline.load(sources[i]))
        except BaseException as error:  # noqa: B902 - reported below
            failures.append(error)
            barrier.abort()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures
    for i, result in enumerate(results):
        for element in result:
            element["metadata"]["source"] = "copy0.pdf"
        assert result == expected, i


class Appends(BaseLoader):
    """Python work on every call: the library calls into this object from each thread."""

    def load(self, source, loaded_elements=None, **kwargs):
        return (loaded_elements or []) + [{"text": source, "structure": "uncategorized", "metadata": {}}]


def test_threads_share_one_pipeline_with_a_python_loader(tmp_path):
    # One pipeline and one Python loader for every thread: the calls into Python take the GIL
    # for every object they make and drop (a crash within a few hundred calls when they did not).
    source = tmp_path / "a.txt"
    source.write_text("a")
    pipeline = PipelineLoader()
    pipeline.add_loader(Appends())
    failures = []

    def run():
        try:
            for _ in range(500):
                assert pipeline.load(str(source)) == [
                    {"text": str(source), "structure": "uncategorized", "metadata": {}}]
        except BaseException as error:  # noqa: B902 - reported below
            failures.append(error)

    threads = [threading.Thread(target=run) for _ in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures
