// vcsim serves a simulated vCenter for end-to-end tests: the govmomi simulator's model, built from a JSON
// scenario, over HTTPS on a loopback port, with fault switches, chosen performance samples and a request log.
package main

import (
	"crypto/tls"
	"encoding/json"
	"flag"
	"fmt"
	"io"
	"log"
	"net"
	"net/http"
	"net/url"
	"os"
	"os/signal"
	"syscall"
	"time"
)

func main() {
	scenarioPath := flag.String("scenario", "", "JSON scenario file (default: a small inventory)")
	certFile := flag.String("cert", "", "PEM server certificate (required)")
	keyFile := flag.String("key", "", "PEM private key of the certificate (required)")
	listen := flag.String("listen", "127.0.0.1:0", "loopback address and port to listen on")
	logPath := flag.String("log", "", "request log: one JSON line per SOAP request")
	readyFile := flag.String("ready-file", "", "file that receives the port once the server listens")
	inventoryFile := flag.String("inventory", "", "file that receives the references of the named objects, as JSON")
	flag.Parse()
	if err := run(*scenarioPath, *certFile, *keyFile, *listen, *logPath, *readyFile, *inventoryFile); err != nil {
		fmt.Fprintln(os.Stderr, "vcsim:", err)
		os.Exit(1)
	}
}

func run(scenarioPath, certFile, keyFile, listen, logPath, readyFile, inventoryFile string) error {
	if certFile == "" || keyFile == "" {
		return fmt.Errorf("-cert and -key are required")
	}
	host, _, err := net.SplitHostPort(listen)
	if err != nil {
		return fmt.Errorf("-listen %q: %v", listen, err)
	}
	if ip := net.ParseIP(host); ip == nil || !ip.IsLoopback() {
		return fmt.Errorf("-listen %q: only loopback addresses are served", listen)
	}
	cert, err := tls.LoadX509KeyPair(certFile, keyFile)
	if err != nil {
		return err
	}
	scenario, err := loadScenario(scenarioPath)
	if err != nil {
		return err
	}
	// The simulator logs every fault it answers; the request log carries what tests need.
	log.SetOutput(io.Discard)

	began := time.Now()
	inv, err := buildInventory(scenario)
	if err != nil {
		return err
	}
	defer inv.Remove()
	built := time.Since(began)

	setIntervals(&scenario.Perf)
	perf, err := newPerfAnswers(&scenario.Perf, inv)
	if err != nil {
		return err
	}
	if inventoryFile != "" {
		if err := writeNames(inventoryFile, inv); err != nil {
			return err
		}
	}
	svc := inv.Model.Service
	svc.Listen = &url.URL{User: url.UserPassword(scenario.Username, scenario.Password)}
	svc.RegisterSDK(simulatorMap())

	api, err := newAPIState(scenario, inv)
	if err != nil {
		return err
	}
	s := &server{svc: svc, perf: perf, api: api, limits: scenario.Limits, faults: scenario.Faults, started: began,
		pages: newPages(scenario.PageCap, scenario.WholeProperties), sessions: newSessions(scenario.SessionIdleMS)}
	if logPath != "" {
		f, err := os.OpenFile(logPath, os.O_WRONLY|os.O_CREATE|os.O_APPEND, 0o644)
		if err != nil {
			return err
		}
		defer f.Close()
		s.log = f
	}

	ln, err := net.Listen("tcp", listen)
	if err != nil {
		return err
	}
	port := ln.Addr().(*net.TCPAddr).Port
	httpServer := &http.Server{
		Handler:  s,
		ErrorLog: log.New(io.Discard, "", 0),
		// HTTP/1.1 only, as a vCenter's /sdk endpoint.
		TLSNextProto: map[string]func(*http.Server, *tls.Conn, http.Handler){},
	}
	tlsListener := tls.NewListener(ln, &tls.Config{Certificates: []tls.Certificate{cert}, MinVersion: tls.VersionTLS12})

	stop := make(chan os.Signal, 1)
	signal.Notify(stop, syscall.SIGTERM, syscall.SIGINT)
	served := make(chan error, 1)
	go func() { served <- httpServer.Serve(tlsListener) }()

	fmt.Printf("{\"port\":%d,\"build_ms\":%d}\n", port, built.Milliseconds())
	if readyFile != "" {
		tmp := readyFile + ".tmp"
		if err := os.WriteFile(tmp, []byte(fmt.Sprintf("%d\n", port)), 0o644); err != nil {
			return err
		}
		if err := os.Rename(tmp, readyFile); err != nil {
			return err
		}
	}

	select {
	case <-stop:
		return nil
	case err := <-served:
		return err
	}
}

// writeNames writes {"name": [{"type": ..., "value": ...}, ...]} for every datacenter-level object built.
func writeNames(path string, inv *Inventory) error {
	out := map[string][]Ref{}
	for name, refs := range inv.byName {
		for _, r := range refs {
			out[name] = append(out[name], Ref{Type: r.Type, Value: r.Value})
		}
	}
	data, err := json.Marshal(out)
	if err != nil {
		return err
	}
	return os.WriteFile(path, data, 0o644)
}
