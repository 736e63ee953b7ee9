package main

import (
	"context"
	"fmt"
	"os"
	"strings"

	"github.com/vmware/govmomi/object"
	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/simulator/vpx"
	"github.com/vmware/govmomi/vim25"
	"github.com/vmware/govmomi/vim25/types"
)

// Inventory is what the builder made: the simulator model and the names the scenario may refer to.
type Inventory struct {
	Model *simulator.Model
	// entities by name, for sample values chosen by name; the datastores each entity uses, for "*" of
	// datastore counters.
	byName     map[string][]types.ManagedObjectReference
	datastores map[types.ManagedObjectReference][]string
	tempDirs   []string
}

type builder struct {
	ctx    context.Context
	client *vim25.Client
	inv    *Inventory
}

// dcContext is what the virtual machines of one datacenter are created with.
type dcContext struct {
	name       string
	folders    *object.DatacenterFolders
	datastores map[string]types.ManagedObjectReference
	firstDS    string
	hosts      []*object.HostSystem
	vmFolders  map[string]*object.Folder // by path below the VM folder
}

func buildInventory(s *Scenario) (*Inventory, error) {
	m := simulator.VPX()
	m.Datacenter, m.Portgroup, m.Host, m.Cluster, m.ClusterHost, m.Datastore, m.Machine = 0, 0, 0, 0, 0, 0, 0
	m.Autostart = false
	if err := m.Create(); err != nil {
		return nil, err
	}
	ctx := context.Background()
	client, err := vim25.NewClient(ctx, m.Service)
	if err != nil {
		return nil, err
	}
	b := &builder{ctx: ctx, client: client, inv: &Inventory{
		Model:      m,
		byName:     map[string][]types.ManagedObjectReference{},
		datastores: map[types.ManagedObjectReference][]string{},
	}}
	for i := range s.Datacenters {
		if err := b.datacenter(i, &s.Datacenters[i]); err != nil {
			b.inv.Remove()
			return nil, fmt.Errorf("datacenters[%d]: %v", i, err)
		}
	}
	if err := b.customFields(s.CustomFields); err != nil {
		b.inv.Remove()
		return nil, err
	}
	if err := addCounters(s.ExtraCounters); err != nil {
		b.inv.Remove()
		return nil, err
	}
	return b.inv, nil
}

// Remove deletes the folders that back the datastores.
func (inv *Inventory) Remove() {
	for _, d := range inv.tempDirs {
		_ = os.RemoveAll(d)
	}
}

func (b *builder) remember(name string, ref types.ManagedObjectReference) {
	b.inv.byName[name] = append(b.inv.byName[name], ref)
}

func (b *builder) datacenter(index int, def *DatacenterDef) error {
	name := def.Name
	if name == "" {
		name = fmt.Sprintf("DC%d", index)
	}
	parent := object.NewRootFolder(b.client)
	if def.Folder != "" {
		f, err := parent.CreateFolder(b.ctx, def.Folder)
		if err != nil {
			return err
		}
		parent = f
	}
	dc, err := parent.CreateDatacenter(b.ctx, name)
	if err != nil {
		return err
	}
	b.remember(name, dc.Reference())
	if def.Folder != "" {
		b.remember(def.Folder, parent.Reference())
	}
	folders, err := dc.Folders(b.ctx)
	if err != nil {
		return err
	}
	dcc := &dcContext{name: name, folders: folders, datastores: map[string]types.ManagedObjectReference{}}

	// Hosts first: local datastores are mounted on every host of the datacenter before any VM exists.
	type clusterHosts struct {
		cluster *object.ClusterComputeResource
		hosts   []*object.HostSystem
	}
	var clusters []clusterHosts
	for ci := range def.Clusters {
		cdef := &def.Clusters[ci]
		if cdef.Name == "" {
			cdef.Name = fmt.Sprintf("%s_C%d", name, ci)
		}
		cluster, err := folders.HostFolder.CreateCluster(b.ctx, cdef.Name, types.ClusterConfigSpecEx{})
		if err != nil {
			return err
		}
		b.remember(cdef.Name, cluster.Reference())
		var hosts []*object.HostSystem
		for hi := range cdef.Hosts {
			h, err := b.host(&cdef.Hosts[hi], fmt.Sprintf("%s_H%d", cdef.Name, hi), func(spec types.HostConnectSpec) (*object.Task, error) {
				return cluster.AddHost(b.ctx, spec, true, nil, nil)
			})
			if err != nil {
				return err
			}
			hosts = append(hosts, h)
		}
		settleClusterSummary(cluster.Reference(), cdef.Summary)
		clusters = append(clusters, clusterHosts{cluster, hosts})
		dcc.hosts = append(dcc.hosts, hosts...)
	}
	var standalone []*object.HostSystem
	for hi := range def.Hosts {
		h, err := b.host(&def.Hosts[hi], fmt.Sprintf("%s_H%d", name, hi), func(spec types.HostConnectSpec) (*object.Task, error) {
			return folders.HostFolder.AddStandaloneHost(b.ctx, spec, true, nil, nil)
		})
		if err != nil {
			return err
		}
		standalone = append(standalone, h)
		dcc.hosts = append(dcc.hosts, h)
	}
	if err := b.mountDatastores(dcc, def.Datastores); err != nil {
		return err
	}

	for ci, c := range clusters {
		cdef := &def.Clusters[ci]
		root, err := c.cluster.ResourcePool(b.ctx)
		if err != nil {
			return err
		}
		var vms []vmPlaced
		placed, err := b.vms(dcc, cdef.VMs, cdef.Name+"_VM", root, c.hosts)
		if err != nil {
			return err
		}
		vms = append(vms, placed...)
		placed, err = b.pools(dcc, cdef.Pools, cdef.Name+"_RP", root, c.hosts)
		if err != nil {
			return err
		}
		vms = append(vms, placed...)
		if cdef.DAS {
			addDAS(c.cluster.Reference(), vms)
		}
	}
	for hi, h := range standalone {
		pool, err := h.ResourcePool(b.ctx)
		if err != nil {
			return err
		}
		hname := def.Hosts[hi].Name
		if _, err := b.vms(dcc, def.Hosts[hi].VMs, hname+"_VM", pool, []*object.HostSystem{h}); err != nil {
			return err
		}
	}
	return nil
}

func (b *builder) host(def *HostDef, generated string, add func(types.HostConnectSpec) (*object.Task, error)) (*object.HostSystem, error) {
	if def.Name == "" {
		def.Name = generated
	}
	task, err := add(types.HostConnectSpec{HostName: def.Name})
	if err != nil {
		return nil, err
	}
	info, err := task.WaitForResult(b.ctx, nil)
	if err != nil {
		return nil, fmt.Errorf("host %q: %v", def.Name, err)
	}
	ref := info.Result.(types.ManagedObjectReference)
	hs := simulator.Map.Get(ref).(*simulator.HostSystem)
	if def.Cores != 0 {
		hs.Summary.Hardware.NumCpuCores = def.Cores
		hs.Hardware.CpuInfo.NumCpuCores = def.Cores
	}
	if def.Threads != 0 {
		hs.Summary.Hardware.NumCpuThreads = def.Threads
		hs.Hardware.CpuInfo.NumCpuThreads = def.Threads
	}
	b.remember(def.Name, ref)
	return object.NewHostSystem(b.client, ref), nil
}

func (b *builder) mountDatastores(dcc *dcContext, defs DatastoreList) error {
	if len(defs) == 0 {
		defs = DatastoreList{{Name: "LocalDS_0"}}
	}
	dcc.firstDS = defs[0].Name
	for i := range defs {
		ds := defs[i].Name
		dir, err := os.MkdirTemp("", "vcsim-ds-")
		if err != nil {
			return err
		}
		b.inv.tempDirs = append(b.inv.tempDirs, dir)
		for _, h := range dcc.hosts {
			dss, err := h.ConfigManager().DatastoreSystem(b.ctx)
			if err != nil {
				return err
			}
			created, err := dss.CreateLocalDatastore(b.ctx, ds, dir)
			if err != nil {
				return fmt.Errorf("datastore %q: %v", ds, err)
			}
			if _, seen := dcc.datastores[ds]; !seen {
				b.remember(ds, created.Reference())
			}
			dcc.datastores[ds] = created.Reference()
			b.inv.datastores[h.Reference()] = append(b.inv.datastores[h.Reference()], created.Reference().Value)
		}
		if ref, ok := dcc.datastores[ds]; ok {
			defs[i].apply(ref)
		}
	}
	return nil
}

func (b *builder) pools(dcc *dcContext, defs []PoolDef, prefix string, parent *object.ResourcePool, hosts []*object.HostSystem) ([]vmPlaced, error) {
	var all []vmPlaced
	for i := range defs {
		def := &defs[i]
		if def.Name == "" {
			def.Name = fmt.Sprintf("%s%d", prefix, i+1)
		}
		pool, err := parent.Create(b.ctx, def.Name, types.DefaultResourceConfigSpec())
		if err != nil {
			return nil, fmt.Errorf("pool %q: %v", def.Name, err)
		}
		b.remember(def.Name, pool.Reference())
		placed, err := b.vms(dcc, def.VMs, def.Name+"_VM", pool, hosts)
		if err != nil {
			return nil, err
		}
		all = append(all, placed...)
		placed, err = b.pools(dcc, def.Pools, def.Name+"_RP", pool, hosts)
		if err != nil {
			return nil, err
		}
		all = append(all, placed...)
	}
	return all, nil
}

type vmPlaced struct {
	ref types.ManagedObjectReference
	das bool
}

func (b *builder) vms(dcc *dcContext, defs VMList, prefix string, pool *object.ResourcePool, hosts []*object.HostSystem) ([]vmPlaced, error) {
	var placed []vmPlaced
	for i := range defs {
		def := &defs[i]
		if def.Name == "" {
			def.Name = fmt.Sprintf("%s%d", prefix, i)
		}
		if strings.Contains(def.Name, "/") {
			// The simulator keeps each machine's files in a folder of that name.
			return nil, fmt.Errorf("vm %q: names with \"/\" are not supported", def.Name)
		}
		ds := def.Datastore
		if ds == "" {
			ds = dcc.firstDS
		}
		dsRef, ok := dcc.datastores[ds]
		if !ok {
			return nil, fmt.Errorf("vm %q: datastore %q is not in datacenter %q", def.Name, ds, dcc.name)
		}
		var host *object.HostSystem
		if len(hosts) > 0 {
			hi := i % len(hosts)
			if def.Host != nil {
				if *def.Host < 0 || *def.Host >= len(hosts) {
					return nil, fmt.Errorf("vm %q: host %d out of range", def.Name, *def.Host)
				}
				hi = *def.Host
			}
			host = hosts[hi]
		}
		switch types.VirtualMachinePowerState(def.PowerState) {
		case "", types.VirtualMachinePowerStatePoweredOn, types.VirtualMachinePowerStatePoweredOff, types.VirtualMachinePowerStateSuspended:
		default:
			return nil, fmt.Errorf("vm %q: power_state %q: want poweredOn, poweredOff or suspended", def.Name, def.PowerState)
		}
		spec := types.VirtualMachineConfigSpec{
			Name:    def.Name,
			GuestId: string(types.VirtualMachineGuestOsIdentifierOtherGuest),
			Files:   &types.VirtualMachineFileInfo{VmPathName: "[" + ds + "]"},
		}
		folder, err := b.folderOf(dcc, def)
		if err != nil {
			return nil, fmt.Errorf("vm %q: %v", def.Name, err)
		}
		task, err := folder.CreateVM(b.ctx, spec, pool, host)
		if err != nil {
			return nil, err
		}
		info, err := task.WaitForResult(b.ctx, nil)
		if err != nil {
			return nil, fmt.Errorf("vm %q: %v", def.Name, err)
		}
		ref := info.Result.(types.ManagedObjectReference)
		vm := simulator.Map.Get(ref).(*simulator.VirtualMachine)
		if def.NoHost {
			vm.Summary.Runtime.Host = nil
			vm.Runtime.Host = nil
		}
		if def.VMPathName != "" {
			vm.Summary.Config.VmPathName = def.VMPathName
		}
		if def.PowerState != "" {
			vm.Runtime.PowerState = types.VirtualMachinePowerState(def.PowerState)
			vm.Summary.Runtime.PowerState = vm.Runtime.PowerState
		}
		b.remember(def.Name, ref)
		b.inv.datastores[ref] = append(b.inv.datastores[ref], dsRef.Value)
		placed = append(placed, vmPlaced{ref: ref, das: def.DAS == nil || *def.DAS})
	}
	return placed, nil
}

func addDAS(cluster types.ManagedObjectReference, vms []vmPlaced) {
	c := simulator.Map.Get(cluster).(*simulator.ClusterComputeResource)
	for _, vm := range vms {
		if vm.das {
			c.Configuration.DasVmConfig = append(c.Configuration.DasVmConfig, types.ClusterDasVmConfigInfo{Key: vm.ref})
		}
	}
}

func addCounters(defs []CounterDef) error {
	if len(defs) == 0 {
		return nil
	}
	pm := simulator.Map.Get(*vpx.ServiceContent.PerfManager).(*simulator.PerformanceManager)
	for _, d := range defs {
		if d.Key == 0 || d.Group == "" || d.Name == "" || d.Rollup == "" {
			return fmt.Errorf("extra_counters: want key, group, name and rollup in %+v", d)
		}
		pm.PerfCounter = append(pm.PerfCounter, types.PerfCounterInfo{
			Key:        d.Key,
			NameInfo:   &types.ElementDescription{Key: d.Name, Description: types.Description{Label: d.Name, Summary: d.Name}},
			GroupInfo:  &types.ElementDescription{Key: d.Group, Description: types.Description{Label: d.Group, Summary: d.Group}},
			UnitInfo:   &types.ElementDescription{Key: "number", Description: types.Description{Label: "Num", Summary: "Number"}},
			RollupType: types.PerfSummaryType(d.Rollup),
			StatsType:  types.PerfStatsTypeAbsolute,
			Level:      1,
		})
	}
	return nil
}
