#!/usr/bin/python3
"""MLLP peers for the tests and the benchmark, built on python3-hl7 (hl7.mllp)
and, for malformed traffic, on plain sockets.

  mllp_peer.py send  --port P [--host H] --count N [--connections C] [--size B]
                     [--tag T] [--acked FILE] [--tls-ca PEM]
      sends N ADT messages (control IDs T-<connection>-<n>) and checks each
      answer: MSA-1 AA and MSA-2 the message's MSH-10.  With --acked the
      control ID of every message answered AA is appended (and flushed) as
      it comes.  Prints "sent N accepted A wrong W seconds S".  Exit 0 when
      every message was accepted, 1 when one was not, 3 when the connection
      was lost.
  mllp_peer.py serve --port P --record FILE [--error-marker TEXT] [--folder DIR]
                     [--tls-cert PEM --tls-key PEM]
      answers every message AA (AE when it holds TEXT) after appending it to
      FILE (and, with --folder, after writing it durably into DIR).  Prints
      "listening PORT" first.
  mllp_peer.py pump  --port P --folder DIR
      sends the files of DIR in name order over one connection, deleting each
      after its AA (the peer against which morvtx is measured).
  mllp_peer.py abuse --port P --case CASE
      no-end-block | garbage | not-hl7 | oversized=BYTES | slow | idle=N
      (idle holds N connections open until the file --release exists)
"""
import argparse
import asyncio
import os
import resource
import socket
import ssl
import sys
import time

import hl7
from hl7.mllp import open_hl7_connection, start_hl7_server

MESSAGE = ("MSH|^~\\&|LAB|NORTH|MORV|ENGINE|20240101120000||ADT^A01^ADT_A01|{id}|P|2.5\r"
           "EVN|A01|20240101120000\r"
           "PID|1||{id}^^^HOSP^MR||DOE^JANE||19700101|F\r"
           "PV1|1|I|WARD^1^A{pad}\r")


def message(control_id, size):
    text = MESSAGE.format(id=control_id, pad="")
    if size > len(text):
        text = MESSAGE.format(id=control_id, pad="X" * (size - len(text)))
    return text


def client_tls(args):
    if not args.tls_ca:
        return {}
    context = ssl.create_default_context(cafile=args.tls_ca)
    return {"ssl": context}


def server_tls(args):
    if not args.tls_cert:
        return {}
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.tls_cert, args.tls_key)
    return {"ssl": context}


async def send_one_connection(args, connection, count, acked, result):
    reader, writer = await open_hl7_connection(args.host, args.port, limit=1 << 24, **client_tls(args))
    try:
        for n in range(count):
            control_id = "%s-%d-%d" % (args.tag, connection, n)
            writer.writemessage(hl7.parse(message(control_id, args.size)))
            await writer.drain()
            ack = await reader.readmessage()
            msa = ack.segment("MSA")
            result["sent"] += 1
            if str(msa[1]) == "AA" and str(msa[2]) == control_id:
                result["accepted"] += 1
                if acked is not None:
                    acked.write(control_id + "\n")
                    acked.flush()
            else:
                result["wrong"] += 1
                print("wrong answer to %s: %r" % (control_id, str(ack)), file=sys.stderr)
    finally:
        writer.close()


async def send(args):
    acked = open(args.acked, "a") if args.acked else None
    result = {"sent": 0, "accepted": 0, "wrong": 0}
    start = time.monotonic()
    per = [args.count // args.connections] * args.connections
    per[0] += args.count - sum(per)
    lost = False
    try:
        await asyncio.gather(*(send_one_connection(args, c, per[c], acked, result)
                               for c in range(args.connections)))
    except (ConnectionError, asyncio.IncompleteReadError, OSError, ssl.SSLError) as e:
        print("connection lost: %s" % e, file=sys.stderr)
        lost = True
    seconds = time.monotonic() - start
    print("sent %d accepted %d wrong %d seconds %.3f" %
          (result["sent"], result["accepted"], result["wrong"], seconds), flush=True)
    if lost:
        return 3
    return 0 if result["accepted"] == args.count else 1


def durable_write(folder, name, data):
    tmp = os.path.join(folder, "." + name + ".tmp")
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.rename(tmp, os.path.join(folder, name))
    fd = os.open(folder, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


async def serve(args):
    record = open(args.record, "ab")
    counter = [0]

    async def client(reader, writer):
        try:
            while not writer.is_closing():
                msg = await reader.readmessage()
                raw = str(msg).encode()
                counter[0] += 1
                if args.folder:
                    durable_write(args.folder, "M%09d.hl7" % counter[0], raw)
                record.write(raw.replace(b"\r", b"\n") + b"\x00\n")
                record.flush()
                code = "AE" if args.error_marker and args.error_marker in str(msg) else "AA"
                writer.writemessage(msg.create_ack(code))
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError):
            pass
        finally:
            writer.close()

    server = await start_hl7_server(client, args.host, args.port, limit=1 << 24, **server_tls(args))
    port = server.sockets[0].getsockname()[1]
    print("listening %d" % port, flush=True)
    async with server:
        await server.serve_forever()


async def pump(args):
    reader, writer = await open_hl7_connection(args.host, args.port, limit=1 << 24)
    start = time.monotonic()
    count = 0
    for name in sorted(os.listdir(args.folder)):
        path = os.path.join(args.folder, name)
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            data = f.read()
        writer.writeblock(data)
        await writer.drain()
        ack = await reader.readmessage()
        if str(ack.segment("MSA")[1]) != "AA":
            print("not accepted: %s" % name, file=sys.stderr)
            return 1
        os.unlink(path)
        count += 1
    writer.close()
    print("sent %d seconds %.3f" % (count, time.monotonic() - start), flush=True)
    return 0


def abuse(args):
    case = args.case
    s = socket.create_connection((args.host, args.port))
    if case == "no-end-block":
        s.sendall(b"\x0b" + message("LOST-1", 0).encode())
        s.sendall(b"\x0b" + message("LOST-2", 0).encode() + b"\x1c\x0d")
        print("answer %r" % s.recv(4096), flush=True)
        s.sendall(b"\x0b" + message("LOST-3", 0).encode())
        s.close()
    elif case == "garbage":
        s.sendall(os.urandom(65536).replace(b"\x0b", b"\x00"))
        s.sendall(b"\x0b" + message("AFTER-GARBAGE", 0).encode() + b"\x1c\x0d")
        print("answer %r" % s.recv(4096), flush=True)
        s.close()
    elif case == "not-hl7":
        s.sendall(b"\x0bHELLO THERE\x1c\x0d")
        s.sendall(b"\x0b" + message("AFTER-TEXT", 0).encode() + b"\x1c\x0d")
        answers = b""
        while answers.count(b"\x1c\x0d") < 2:
            data = s.recv(4096)
            if not data:
                break
            answers += data
        print("answer %r" % answers, flush=True)
        s.close()
    elif case.startswith("oversized="):
        size = int(case.split("=")[1])
        head = b"\x0b" + message("BIG-1", 0).encode()
        s.sendall(head)
        chunk = b"Y" * (1 << 20)
        left = size - len(head)
        while left > 0:
            s.sendall(chunk[:min(left, len(chunk))])
            left -= len(chunk)
        s.sendall(b"\x1c\x0d")
        s.sendall(b"\x0b" + message("AFTER-BIG", 0).encode() + b"\x1c\x0d")
        answers = b""
        while answers.count(b"\x1c\x0d") < 2:
            data = s.recv(4096)
            if not data:
                break
            answers += data
        print("answer %r" % answers, flush=True)
        s.close()
    elif case == "slow":
        # One byte of a frame every 100 ms, never finished.
        try:
            s.sendall(b"\x0b")
            for c in message("SLOW", 0).encode() * 100:
                s.sendall(bytes([c]))
                time.sleep(0.1)
        except OSError:
            print("closed by the receiver", flush=True)
            return 0
        return 1
    elif case.startswith("idle="):
        count = int(case.split("=")[1])
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < count + 64:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 64), hard))
        conns = [s] + [socket.create_connection((args.host, args.port)) for _ in range(count - 1)]
        print("open %d" % len(conns), flush=True)
        # Held until the file named by --release exists (at most a minute).
        end = time.monotonic() + 60
        while time.monotonic() < end and not os.path.exists(args.release):
            time.sleep(0.05)
        for c in conns:
            c.close()
    return 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["send", "serve", "pump", "abuse"])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--count", type=int, default=1)
    p.add_argument("--connections", type=int, default=1)
    p.add_argument("--size", type=int, default=0)
    p.add_argument("--tag", default="MSG")
    p.add_argument("--acked")
    p.add_argument("--record")
    p.add_argument("--error-marker")
    p.add_argument("--folder")
    p.add_argument("--case")
    p.add_argument("--release", default="/nonexistent")
    p.add_argument("--tls-ca")
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    args = p.parse_args()
    if args.mode == "send":
        return asyncio.run(send(args))
    if args.mode == "serve":
        return asyncio.run(serve(args))
    if args.mode == "pump":
        return asyncio.run(pump(args))
    return abuse(args)


if __name__ == "__main__":
    sys.exit(main())
