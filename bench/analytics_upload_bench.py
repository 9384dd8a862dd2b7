#!/usr/bin/env python3
"""The analytics uploader beside curl: both post the same small JSON files,
one request per file, to the same HTTPS endpoint stand-in on 127.0.0.1
(analytics-uploader/tests/endpoint_server.py, with a CA made here by openssl).

  curl:      one process posting every file over one reused connection
             (a config file with one section per file)
  uploader:  TallyxDispatcher -f <folder> -a <endpoint>, which also walks the
             folder, logs and deletes each accepted file

Each side runs --rounds times on a fresh copy of the files; the best time of
each is compared. Prints both times and the ratio uploader / curl (the goal:
at most 1.5).

usage: bench/analytics_upload_bench.py [--bin build/bin] [--files 1000] [--rounds 3]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def run(*args, **kwargs):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)


def make_pki(folder):
    ca_key, ca_cert = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", ca_key, "-out", ca_cert, "-days", "2", "-subj", "/CN=Bench Endpoint CA")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
        "-out", cert, "-days", "2", "-extfile", ext)
    chain = os.path.join(folder, "server.chain.pem")
    with open(chain, "w") as out:
        out.write(open(cert).read() + open(ca_cert).read())
    return ca_cert, chain, key


def start_endpoint(folder, chain, key):
    port_file = os.path.join(folder, "port")
    control = os.path.join(folder, "control")
    with open(control, "w") as f:
        f.write("200\n")
    log = os.path.join(folder, "requests.log")
    server = subprocess.Popen([sys.executable, os.path.join(SOURCE, "analytics-uploader/tests/endpoint_server.py"),
                               "--cert", chain, "--key", key, "--port-file", port_file, "--log", log,
                               "--control", control])
    for _ in range(200):
        if os.path.exists(port_file):
            return server, int(open(port_file).read()), log
        time.sleep(0.05)
    server.kill()
    sys.exit("the endpoint did not start")


def make_files(folder, count):
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        with open(os.path.join(folder, "event-%05d.json" % i), "w") as f:
            f.write('{"event":"launch","sequence":%d,"product":"bench","payload":"%s"}' % (i, "x" * 120))


def requests_in(log):
    if not os.path.exists(log):
        return 0
    with open(log, "rb") as f:
        data = f.read()
    count, at = 0, 0
    while at < len(data):
        end = data.index(b"\n", at)
        length = int(data[at:end].split(b" ")[1])
        at = end + 1 + length + 1
        count += 1
    return count


def time_curl(source, url, ca, work):
    config = os.path.join(work, "curl.cfg")
    with open(config, "w") as f:
        for i, name in enumerate(sorted(os.listdir(source))):
            if i:
                f.write("next\n")
            f.write('url = "%s"\ncacert = "%s"\ndata-binary = "@%s"\nheader = "Content-Type:application/json"\n'
                    'output = "/dev/null"\nsilent\n' % (url, ca, os.path.join(source, name)))
    start = time.perf_counter()
    subprocess.run(["curl", "--config", config], check=True)
    return time.perf_counter() - start


def time_uploader(program, source, url, env, work):
    folder = os.path.join(work, "outbox")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(source, folder)
    start = time.perf_counter()
    subprocess.run([program, "-f", folder, "-a", url], check=True, env=env)
    elapsed = time.perf_counter() - start
    if os.listdir(folder):
        sys.exit("the uploader left %d files" % len(os.listdir(folder)))
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(SOURCE, "build", "bin"))
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    program = os.path.join(os.path.abspath(args.bin), "TallyxDispatcher")

    work = tempfile.mkdtemp(prefix="txbench-")
    server = None
    try:
        ca, chain, key = make_pki(work)
        server, port, log = start_endpoint(work, chain, key)
        url = "https://127.0.0.1:%d/kxo/v1/analytics/upload" % port
        source = os.path.join(work, "files")
        make_files(source, args.files)

        root = os.path.join(work, "root")
        suite = os.path.join(root, "var/lib/quillary/ProgramData/Melverin/Quillary/suite.ini")
        os.makedirs(os.path.dirname(suite))
        with open(suite, "w") as f:
            f.write("[Network]\nTlsCABundle=%s\n" % ca)
        os.makedirs(os.path.join(work, "home"))
        os.makedirs(os.path.join(work, "tmp"))
        env = dict(os.environ, QUILLARY_ROOT=root, HOME=os.path.join(work, "home"), TMPDIR=os.path.join(work, "tmp"),
                   ASAN_OPTIONS="detect_leaks=0")
        for name in ("http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(name, None)
            os.environ.pop(name, None)

        curl_times, uploader_times = [], []
        for _ in range(args.rounds):
            before = requests_in(log)
            curl_times.append(time_curl(source, url, ca, work))
            if requests_in(log) - before != args.files:
                sys.exit("curl posted %d of %d files" % (requests_in(log) - before, args.files))
            before = requests_in(log)
            uploader_times.append(time_uploader(program, source, url, env, work))
            if requests_in(log) - before != args.files:
                sys.exit("the uploader posted %d of %d files" % (requests_in(log) - before, args.files))
        curl_best, uploader_best = min(curl_times), min(uploader_times)
        print("program: %s" % program)
        print("files: %d, rounds: %d" % (args.files, args.rounds))
        print("curl, one process, one connection: %.3f s (best of %s)" % (curl_best, ", ".join("%.3f" % t for t in curl_times)))
        print("TallyxDispatcher:                  %.3f s (best of %s)" % (uploader_best, ", ".join("%.3f" % t for t in uploader_times)))
        print("ratio uploader / curl: %.2f (goal: at most 1.50)" % (uploader_best / curl_best))
    finally:
        if server:
            server.kill()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
