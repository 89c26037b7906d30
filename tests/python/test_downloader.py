"""The downloader package through Python: module paths and export lists, downloads from a real
HTTP server on 127.0.0.1, the URL helpers, errors, and a host-defined downloader."""

import http.server
import importlib
import json
import os
import pathlib
import threading
import urllib.parse

import pytest

import zanth_tessel.downloader as downloader
from zanth_tessel.downloader import (BaseDownloader, DirectFileURLDownloader, GoogleDriveDownloader,
                                     RetryableDownloader, VetraCrawlDownloader, VetraSearchDownloader)
from zanth_tessel.downloader.html import (HTMLDownloader, HTMLFirecrawlDownloader, PlaywrightDownloader,
                                          RequestsDownloader, utils)
from zanth_tessel.downloader.html.scraper import web_scraper_executor
from zanth_tessel.downloader.html.scraper.scraper.spiders import CrawlSitemapSpider, ScrapeSpider

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"
PDF = (FIXTURES / "pdf" / "table.pdf").read_bytes()
PAGES = {
    "/index.html": "<html><head><title>Home</title></head><body><h1>Home</h1>"
                   "<a href='/about.html'>About</a></body></html>",
    "/about.html": "<html><head><title>About</title></head><body><p>Über uns</p></body></html>",
}
DOWN = "http://127.0.0.1:9"  # the discard port: nothing listens there
CRAWL_DATA = {"data": [{"source_url": "https://a.example/1", "title": "one"}]}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 (the server's name)
        url = urllib.parse.urlsplit(self.path)
        if url.path in PAGES:
            self.reply(200, "text/html; charset=utf-8", PAGES[url.path].encode())
        elif url.path == "/files/report":
            self.reply(200, "application/pdf", PDF)
        elif url.path == "/api/v1/data":
            query = urllib.parse.parse_qs(url.query)
            self.reply(200, "application/json", json.dumps(dict(CRAWL_DATA, query=query)).encode())
        else:
            self.reply(404, "text/plain", b"not here")

    def do_POST(self):  # noqa: N802 (the scraping service's endpoint)
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        if self.path != "/v2/scrape" or self.headers.get("Authorization") != "Bearer fc-key":
            self.reply(401, "application/json", b'{"success": false, "error": "Unauthorized: Invalid token"}')
            return
        data = {"markdown": "# Home", "summary": None, "metadata": {"statusCode": 200, "sent": body}}
        if "html" in body["formats"]:
            data["html"] = PAGES["/index.html"]
        self.reply(200, "application/json", json.dumps({"success": True, "data": data}).encode())

    def do_HEAD(self):  # noqa: N802
        self.send_response(200)
        self.end_headers()

    def reply(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def server():
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    url = f"http://127.0.0.1:{httpd.server_address[1]}"
    # The crawler's connectivity probe goes to this server, not to the internet.
    web_scraper_executor.CONNECTIVITY_PROBE_URL = url + "/index.html"
    yield url
    httpd.shutdown()
    thread.join(10)


@pytest.mark.parametrize(
    "package, names",
    [
        ("downloader", ["BaseDownloader", "RetryableDownloader", "DirectFileURLDownloader", "GoogleDriveDownloader",
                        "VetraCrawlDownloader", "VetraSearchDownloader"]),
        ("downloader.html", ["HTMLDownloader", "RequestsDownloader", "HTMLFirecrawlDownloader",
                             "PlaywrightDownloader", "utils"]),
        ("downloader.html.utils", ["is_valid_url", "clean_url", "generate_filename_from_url"]),
        ("downloader.html.scraper.scraper.spiders", ["ScrapeSpider", "PlaywrightScrapeSpider", "ZyteScrapeSpider",
                                                     "CrawlBaseSpider", "CrawlSitemapSpider",
                                                     "CrawlSitemapLinkSpider", "CrawlPDFSpider"]),
    ],
)
def test_export_lists(package, names):
    module = importlib.import_module("zanth_tessel." + package)
    assert module.__all__ == names
    for name in names:
        assert getattr(module, name) is not None


@pytest.mark.parametrize(
    "path, name",
    [
        ("downloader.base_downloader", "BaseDownloader"),
        ("downloader.retryable_downloader", "RetryableDownloader"),
        ("downloader.direct_file_url_downloader", "DirectFileURLDownloader"),
        ("downloader.google_drive_downloader", "GoogleDriveDownloader"),
        ("downloader.vetra_crawl_downloader", "VetraCrawlDownloader"),
        ("downloader.vetra_search_downloader", "VetraSearchDownloader"),
        ("downloader.html.html_downloader", "HTMLDownloader"),
        ("downloader.html.requests_downloader", "RequestsDownloader"),
        ("downloader.html.playwright_downloader", "PlaywrightDownloader"),
        ("downloader.html.firecrawl_downloader", "HTMLFirecrawlDownloader"),
        ("downloader.html.scraper.web_scraper_executor", "WebScraperExecutor"),
        ("downloader.html.utils.web_utils", "clean_url"),
    ],
)
def test_module_paths(path, name):
    module = importlib.import_module("zanth_tessel." + path)
    assert getattr(module, name).__module__ == "zanth_tessel." + path
    assert issubclass(downloader.DirectFileURLDownloader, RetryableDownloader)
    assert issubclass(HTMLDownloader, BaseDownloader)


def test_url_helpers():
    assert [utils.is_valid_url(u) for u in ("http://a.example/x", "a.example/x", "")] == [True, False, False]
    assert utils.clean_url('http://a.example/x?y=1|"z"') == "http_a.example_x_y=1_z_"
    name = utils.generate_filename_from_url("https://a.example/" + "p" * 300, max_filename_len=40)
    assert len(name) == 40 and name.startswith("https_a.example_ppp")


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def test_direct_file_download(server, tmp_path):
    paths = DirectFileURLDownloader(retry_config={"max_retries": 0}).download(server + "/files/report", str(tmp_path))
    assert len(paths) == 1 and paths[0].endswith(".pdf")
    assert pathlib.Path(paths[0]).read_bytes() == PDF
    named = DirectFileURLDownloader().download(server + "/files/report", str(tmp_path / "x"), extension=".bin")
    assert named[0].endswith(".bin")


def test_page_fetchers_write_page_records(server, tmp_path):
    url = server + "/about.html"
    [path] = RequestsDownloader(max_retries=0, timeout=10).download(url, str(tmp_path / "requests"))
    record = read_json(path)
    assert list(record) == ["element_metadata", "content"]
    assert record["content"] == PAGES["/about.html"]
    assert {k: record["element_metadata"][k] for k in ("source", "source_type")} == {"source": url,
                                                                                     "source_type": "html"}

    [crawled] = HTMLDownloader().download(url, str(tmp_path / "crawl"))
    assert read_json(crawled)["content"] == PAGES["/about.html"]


def test_page_lists_and_the_executor_report_pairs(server, tmp_path):
    urls = [server + "/index.html", server + "/about.html"]
    paths = HTMLDownloader(custom_settings={"CLOSESPIDER_TIMEOUT": 60}).download_from_multiple_urls(
        urls, str(tmp_path), spider_type=ScrapeSpider)
    records = sorted((read_json(p)["element_metadata"]["source"], read_json(p)["content"]) for p in paths)
    assert records == sorted((u, PAGES[urllib.parse.urlsplit(u).path]) for u in urls)

    executor = web_scraper_executor.WebScraperExecutor([server + "/index.html"], spider_type=ScrapeSpider)
    assert executor.get_url_content_pairs() == [(server + "/index.html", PAGES["/index.html"].encode())]
    assert CrawlSitemapSpider.__name__ == "CrawlSitemapSpider"
    assert CrawlSitemapSpider.custom_settings["ROBOTSTXT_OBEY"] is True


def test_scraping_service_record(server, tmp_path):
    fetcher = HTMLFirecrawlDownloader("fc-key", api_url=server)
    [path] = fetcher.download("https://a.example/", str(tmp_path), formats=["markdown", "html"], only_main_content=True)
    record = read_json(path)
    assert list(record) == ["markdown", "metadata", "element_metadata", "content"]
    assert record["content"] == PAGES["/index.html"] and record["markdown"] == "# Home"
    # The keyword options go to the service in its own spelling.
    assert record["metadata"]["sent"] == {"url": "https://a.example/", "formats": ["markdown", "html"],
                                          "onlyMainContent": True}
    with pytest.raises(Exception, match="Unauthorized: Invalid token"):
        HTMLFirecrawlDownloader("wrong-key", api_url=server).download("https://a.example/", str(tmp_path))


def test_service_download(server, tmp_path):
    crawl = VetraCrawlDownloader(endpoint_url=server + "/api/v1/data", retry_config={"max_retries": 0})
    [path] = crawl.download("a.example,b.example", str(tmp_path), start_date="2026-01-01", end_date="2026-01-31",
                            page=2, schema=None)
    saved = read_json(path)
    assert os.path.basename(path).startswith("vetra_crawl_a_example_b_example_")
    assert saved["data"] == CRAWL_DATA["data"]
    assert saved["query"] == {"domains": ["a.example,b.example"], "start_date": ["2026-01-01"],
                              "end_date": ["2026-01-31"], "page": ["2"]}


def test_errors(server, tmp_path):
    missing = server + "/missing.html"
    with pytest.raises(OSError, match=f"^404 Client Error: Not Found for url: {missing}$"):
        RequestsDownloader(max_retries=0).download(missing, str(tmp_path))
    assert not any(tmp_path.iterdir())
    with pytest.raises(KeyError, match="start_date"):
        VetraCrawlDownloader(endpoint_url=server + "/api/v1/data").download("a.example", str(tmp_path))
    with pytest.raises(ValueError):
        PlaywrightDownloader().download("not a url", str(tmp_path))
    with pytest.raises(TypeError):
        HTMLDownloader().download_crawl([server], str(tmp_path), spider_type="CrawlSitemapSpider")
    with pytest.raises(TypeError):
        RetryableDownloader()


@pytest.mark.parametrize(
    "call, path",
    [
        (lambda out: GoogleDriveDownloader("api-key-1", "user-1", "secret-1", api_base_url=DOWN), "/auth/login"),
        (lambda out: VetraSearchDownloader(DOWN, "token-1", retry_config={"max_retries": 0}).download(
            "https://a.example/", out), "/auth/token"),
        (lambda out: HTMLFirecrawlDownloader("api-key-1", api_url=DOWN).download("https://a.example/", out),
         "/v2/scrape"),
    ],
    ids=["google_drive", "vetra_search", "firecrawl"],
)
def test_service_endpoints_are_the_constructors(call, path, tmp_path):
    # A service that does not answer: the library's connection error, naming the endpoint it tried.
    with pytest.raises(ConnectionError, match=f"{DOWN}{path}"):
        call(str(tmp_path))


class ListDownloader(BaseDownloader):
    """A host-defined downloader: writes the source's text into one file."""

    def download(self, source, output, **kwargs):
        path = os.path.join(output, kwargs.get("name", "out.txt"))
        with open(path, "w", encoding="utf-8") as f:
            f.write(source)
        return [path]


def test_host_defined_downloader(tmp_path):
    fetched = ListDownloader().download("hello", str(tmp_path), name="a.txt")
    assert fetched == [str(tmp_path / "a.txt")] and (tmp_path / "a.txt").read_text() == "hello"
    assert BaseDownloader.download(ListDownloader(), "s", "o") is None
